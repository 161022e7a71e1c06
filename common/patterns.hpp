// The five patterns compiled once at process start and shared read-only.
#pragma once

#include <re2/re2.h>

namespace veltra::patterns {

const RE2& slurmVersion();  // (?i)\bslurm(?:-wlm)?\s+(\d+)\.(\d+)(?:\.(\d+))?\b
const RE2& jobID();         // ^\d+(?:_\d+)?(?:\+\d+)?$
const RE2& jobName();       // ^[A-Za-z0-9._-]{1,64}$
const RE2& partition();     // ^[A-Za-z0-9._,-]+$
const RE2& memory();        // ^[1-9][0-9]*[KMGTP]?$

bool isJobID(std::string_view text);

}  // namespace veltra::patterns
