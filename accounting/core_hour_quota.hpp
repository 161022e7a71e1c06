// The core-hour quota as the page sees it: the ledger's budget for the
// cluster against the measured usage, and the checks of a new entry.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/core_hour_cache.hpp"
#include "accounting/core_hour_ledger.hpp"
#include "accounting/core_hour_usage.hpp"
#include "common/result.hpp"

namespace veltra::accounting {

struct CoreHourQuotaSummary {
    bool Available = true;
    std::string Message;
    bool Configured = false;
    std::string ClusterName;
    std::string FilePath;
    std::string StatisticsStart{kStatisticsStart};
    double TotalCoreHours = 0;
    bool AccountingAvailable = false;
    std::string AccountingMessage;
    std::optional<double> ConsumedCoreHours;
    std::optional<double> RemainingCoreHours;
    std::optional<double> UsagePercent;
    std::int64_t CountedJobs = 0;
    std::string CalculatedAt;
    bool Cached = false;
    std::int64_t InvalidLines = 0;
    std::vector<CoreHourQuotaEntry> Entries;  // last line first
};

struct AddCoreHourQuotaRequest {
    std::string ClusterID;
    double CoreHours = 0;
    std::string Note;
};

// The budget from the ledger, the consumption from the measurement (cached
// or fresh), and what follows from both.
CoreHourQuotaSummary buildCoreHourQuotaSummary(std::string clusterName, std::string filePath, CoreHourLedger ledger,
                                               const coreHourUsageCacheEntry& usage, bool cached);

// The request as the page sends it: {clusterId, coreHours, note}.
Result<AddCoreHourQuotaRequest> parseAddCoreHourQuotaRequest(const nlohmann::json& j);

// The request's checks, in order, before any remote work.
Status checkAddCoreHourQuota(const AddCoreHourQuotaRequest& request);

// The ledger entry of a checked request, with the note trimmed.
CoreHourQuotaEntry newCoreHourQuotaEntry(const AddCoreHourQuotaRequest& request, std::string clusterName,
                                         std::string id, std::chrono::system_clock::time_point now);

nlohmann::json toJSON(const CoreHourQuotaSummary& summary);

}  // namespace veltra::accounting
