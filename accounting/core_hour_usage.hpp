// The core hours the user's jobs have been allocated since the start of the
// statistics, measured with sacct, and the Slurm cluster name they belong to.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "accounting/core_hour_cache.hpp"
#include "common/result.hpp"

namespace veltra::accounting {

inline constexpr std::string_view kStatisticsStart = "2020-01-01T00:00:00";

// Prints the ClusterName of `scontrol show config`.
inline constexpr std::string_view kSlurmClusterNameCommand =
    R"(LC_ALL=C scontrol show config | awk '$1 == "ClusterName" && $2 == "=" { print $3; exit }')";

// The first line of the output, trimmed; refused when empty, longer than
// 128 bytes, or holding NUL, CR, LF or "|".
Result<std::string> parseSlurmClusterName(std::string_view output);

// sacct's job allocations since the statistics start. The period ends at
// the cluster's own "now", whatever the client's clock and time zone say.
std::string coreHourUsageCommand();

struct CoreHourUsage {
    std::int64_t CountedJobs = 0;  // distinct job IDs
    std::int64_t MalformedLines = 0;
    double CoreHours = 0;
};

// Lines of JobIDRaw|ElapsedRaw|AllocCPUS; a repeated job ID counts once, with its last values.
CoreHourUsage parseCoreHourUsage(std::string_view output);

// What a measurement leaves in the cache: the usage with its message, or
// why it could not be measured.
coreHourUsageCacheEntry measuredUsageEntry(std::string clusterName, const Result<CoreHourUsage>& usage,
                                           std::chrono::system_clock::time_point now);

}  // namespace veltra::accounting
