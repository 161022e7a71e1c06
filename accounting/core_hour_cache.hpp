// The core-hour usage last measured for each cluster, and when it still
// stands instead of a new measurement.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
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

// Not thread-safe: its owner keeps it under the lock of its queries.
class CoreHourCache {
public:
    // The entry of the cluster (by profile ID) while it stands: measured for
    // the same Slurm cluster name and younger than `lifetime` at `now`; null
    // otherwise. The pointer lasts until the next store.
    const coreHourUsageCacheEntry* fresh(const std::string& clusterID, const std::string& clusterName,
                                         std::chrono::system_clock::time_point now,
                                         std::chrono::milliseconds lifetime) const;
    // Keeps a new measurement in place of the cluster's entry and gives it.
    const coreHourUsageCacheEntry& store(const std::string& clusterID, coreHourUsageCacheEntry entry);

private:
    std::map<std::string, coreHourUsageCacheEntry> entries_;
};

}  // namespace veltra::accounting
