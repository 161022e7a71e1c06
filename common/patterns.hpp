// The seven patterns compiled once at process start and shared read-only.
#pragma once

#include <re2/re2.h>

namespace veltra::patterns {

const RE2& slurmVersion();  // (?i)\bslurm(?:-wlm)?\s+(\d+)\.(\d+)(?:\.(\d+))?\b
const RE2& jobID();         // ^\d+(?:_\d+)?(?:\+\d+)?$
const RE2& jobName();       // ^[A-Za-z0-9._-]{1,64}$
const RE2& partition();     // ^[A-Za-z0-9._,-]+$
const RE2& memory();        // ^[1-9][0-9]*[KMGTP]?$
// sbatch --array: indexes and ranges with an optional step, then an optional
// limit of tasks running at once ("1-100%10", "1,3,5-7", "0-15:4").
const RE2& jobArray();
// sbatch --dependency: afterok, afterany or afternotok with job ids (an
// array task as ID_N), or singleton.
const RE2& jobDependency();

bool isJobID(std::string_view text);

}  // namespace veltra::patterns
