#include "common/patterns.hpp"

namespace veltra::patterns {
namespace {

// Compiled during static initialisation, before main runs. Debian's and
// Ubuntu's packages print "slurm-wlm 22.05.8", so that one hyphenated form
// is accepted; any other word joined to "slurm" by a hyphen is not.
const RE2 kSlurmVersion(R"((?i)\bslurm(?:-wlm)?\s+(\d+)\.(\d+)(?:\.(\d+))?\b)");
const RE2 kJobID(R"(^\d+(?:_\d+)?(?:\+\d+)?$)");
const RE2 kJobName(R"(^[A-Za-z0-9._-]{1,64}$)");
const RE2 kPartition(R"(^[A-Za-z0-9._,-]+$)");
const RE2 kMemory(R"(^[1-9][0-9]*[KMGTP]?$)");
const RE2 kJobArray(R"(^\d{1,9}(?:-\d{1,9}(?::\d{1,9})?)?(?:,\d{1,9}(?:-\d{1,9}(?::\d{1,9})?)?)*(?:%\d{1,9})?$)");
const RE2 kJobDependency(R"(^(?:after(?:ok|any|notok)(?::\d{1,18}(?:_\d{1,9})?)+|singleton)$)");

}  // namespace

const RE2& slurmVersion() { return kSlurmVersion; }
const RE2& jobID() { return kJobID; }
const RE2& jobName() { return kJobName; }
const RE2& partition() { return kPartition; }
const RE2& memory() { return kMemory; }
const RE2& jobArray() { return kJobArray; }
const RE2& jobDependency() { return kJobDependency; }

bool isJobID(std::string_view text) { return RE2::PartialMatch(text, kJobID); }

}  // namespace veltra::patterns
