// The user's jobs of a period as sacct reports them, one record per job with
// its steps folded in, and the core hours and CPU efficiency of each.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace veltra::accounting {

struct AccountingJob {
    std::string ID;  // JobIDRaw: one number per allocation, "430"
    // For an array task, from JobID ("10_1"): the array's id and the task's
    // index, as the queue names it; both "" otherwise.
    std::string ArrayJobID;
    std::string ArrayTaskID;
    std::string Name;
    std::string State;
    std::string Partition;
    std::string Submit;
    std::string Start;
    std::string End;
    std::string Elapsed;
    std::int64_t ElapsedSeconds = 0;
    std::int64_t AllocCPUs = 0;
    std::string NodeList;
    std::string ExitCode;
    std::string ReqMem;
    std::string MaxRSS;
    std::string TotalCPU;
    std::optional<double> TotalCPUSeconds;
    double AllocatedCoreHours = 0;
    std::optional<double> ActualCPUHours;
    std::optional<double> CPUEfficiency;
    // The memory the job used as seff counts it: of each step the sum of its
    // tasks' peaks (TRESUsageInTot), the largest over the steps. None while
    // no step has reported it.
    std::optional<std::int64_t> MemoryUsedBytes;
    // The memory allocated to the job (AllocTRES), when known and above 0.
    std::optional<std::int64_t> AllocatedMemoryBytes;
    // MemoryUsedBytes in percent of AllocatedMemoryBytes, not capped.
    std::optional<double> MemoryEfficiency;
    // TimelimitRaw (minutes) in seconds; none for UNLIMITED or when not given.
    std::optional<std::int64_t> TimeLimitSeconds;
};

struct AccountingResult {
    bool Available = false;
    std::string Message;
    std::string Range;
    bool ActualCPUAvailable = false;
    bool MaxRSSAvailable = false;
    std::vector<AccountingJob> Jobs;
};

struct AccountingRange {
    std::string startText;
    std::string endText;
    std::time_t start = 0;
    std::string key;  // "today", "7d" or "30d"
};

// Exits non-zero exactly when the cluster has no sacct.
inline constexpr std::string_view kSacctPresentCommand = "command -v sacct >/dev/null 2>&1";

// "today", "7d" (also "") and "30d", from local midnight to now.
Result<AccountingRange> accountingRange(std::string_view key, std::time_t now);

// The columns to ask for; the optional ones (core seconds, CPU time, memory,
// the time limit) only when the cluster knows them, or when what it knows
// could not be read; JobID always, last.
std::vector<std::string> accountingColumns(const std::optional<std::set<std::string>>& fieldSet);
std::set<std::string> parseFieldSet(std::string_view helpformatOutput);

// The period ends at "now" as the cluster reads it: the client's clock and
// time zone may differ, and an earlier end would cut off the newest jobs.
std::string sacctAccountingCommand(std::string_view start, const std::vector<std::string>& columns);

// Jobs submitted before `rangeStart` are left out; newest first.
std::vector<AccountingJob> parseAccountingOutput(std::string_view output, const std::vector<std::string>& columns,
                                                 std::time_t rangeStart);

// A number that may be unknown: null when it is.
template <typename Number>
nlohmann::json jsonOrNull(const std::optional<Number>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json toJSON(const AccountingJob& job);
nlohmann::json toJSON(const AccountingResult& result);

}  // namespace veltra::accounting
