// The dashboard: the user's jobs of a period folded into counts, core-hour
// sums, a day-by-day series, a breakdown by partition and the recent failures.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/accounting_jobs.hpp"

namespace veltra::accounting {

struct DailyUsage {
    std::string Date;  // YYYY-MM-DD, a local calendar day
    std::int64_t Jobs = 0;
    double AllocatedCoreHours = 0;
    double ActualCPUHours = 0;
};

struct PartitionUsage {
    std::string Partition;  // "未指定" for jobs without one
    std::int64_t Jobs = 0;
    double AllocatedCoreHours = 0;
};

struct DashboardSummary {
    bool Available = false;
    std::string Message;
    std::string Range;
    std::int64_t TotalJobs = 0;
    std::int64_t Running = 0;
    std::int64_t Pending = 0;
    std::int64_t Completed = 0;
    std::int64_t Failed = 0;
    std::optional<double> SuccessRate;
    double AllocatedCoreHours = 0;
    std::optional<double> ActualCPUHours;
    std::optional<double> CPUEfficiency;
    std::vector<DailyUsage> Daily;              // every day of the range, oldest first
    std::vector<PartitionUsage> Partitions;     // most core hours first
    std::vector<AccountingJob> RecentFailures;  // at most five, newest first
};

// Folds an accounting result; the days of the range are counted back from `now`.
DashboardSummary buildDashboard(const AccountingResult& result, std::time_t now);

nlohmann::json toJSON(const DashboardSummary& summary);

}  // namespace veltra::accounting
