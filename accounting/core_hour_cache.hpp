// What the core-hour usage measured for one cluster is cached as.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace veltra::accounting {

struct coreHourUsageCacheEntry {
    std::string ClusterName;  // the Slurm ClusterName it was measured for
    bool Available = false;
    double CoreHours = 0;
    std::int64_t CountedJobs = 0;
    std::chrono::system_clock::time_point CalculatedAt;
    std::string Message;
};

}  // namespace veltra::accounting
