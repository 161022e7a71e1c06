/*
 * Keeps one entry per cluster ID and judges its name and age at lookup, so a stale entry stays in
 * the map until a store for that ID overwrites it.
 */
#include "accounting/core_hour_cache.hpp"

#include <utility>

namespace veltra::accounting {

const coreHourUsageCacheEntry* CoreHourCache::fresh(const std::string& clusterID, const std::string& clusterName,
                                                    std::chrono::system_clock::time_point now,
                                                    std::chrono::milliseconds lifetime) const {
    const auto it = entries_.find(clusterID);
    if (it == entries_.end()) return nullptr;
    const coreHourUsageCacheEntry& entry = it->second;
    // The comparison is strict: with a lifetime of 10 minutes, an entry exactly 10 minutes old is
    // refused.
    return entry.ClusterName == clusterName && now - entry.CalculatedAt < lifetime ? &entry : nullptr;
}

const coreHourUsageCacheEntry& CoreHourCache::store(const std::string& clusterID, coreHourUsageCacheEntry entry) {
    return entries_[clusterID] = std::move(entry);
}

}  // namespace veltra::accounting
