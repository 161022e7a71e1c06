/*
 * Folds a list of accounting jobs into one summary in a single pass, then turns that summary into
 * JSON. The day buckets are built before the loop, so days without jobs still appear, and each job
 * finds its bucket by the local date of its submit time. Ratios are worked out after the loop from
 * running sums and stay empty when there is nothing to divide by, which the JSON shows as null.
 * Dates follow the process time zone.
 */
#include "accounting/dashboard.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "accounting/slurm_values.hpp"

namespace veltra::accounting {
namespace {

// Caps the copied failure records only; the Failed count keeps rising past it.
constexpr std::size_t kRecentFailures = 5;

// The transparent comparator allows lookups by string view or literal without building a
// std::string.
const std::set<std::string, std::less<>> kFailureStates = {"FAILED",    "TIMEOUT",   "DEADLINE",  "NODE_FAIL",
                                                           "BOOT_FAIL", "PREEMPTED", "CANCELLED", "OUT_OF_MEMORY"};

// Both the bucket labels and the jobs' submit times go through here, so they match as plain
// strings.
std::string localDate(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// One bucket per calendar day from `start` on; a day shift keeps local midnight.
std::vector<DailyUsage> dayBuckets(std::time_t start, int days) {
    std::vector<DailyUsage> buckets;
    for (int k = 0; k < days; ++k) {
        // Each round starts again from `start` and lets mktime carry the overflow: November 16
        // plus 20 is November 36, which becomes December 6.
        std::tm tm{};
        localtime_r(&start, &tm);
        tm.tm_mday += k;
        // -1 makes mktime decide whether daylight saving applies on the shifted day; keeping the
        // flag of `start` could move midnight by an hour, into the neighbouring date.
        tm.tm_isdst = -1;
        buckets.push_back({localDate(std::mktime(&tm)), 0, 0, 0});
    }
    return buckets;
}

// Any key other than "today" and "30d" counts as seven days.
int daysOfRange(const std::string& key) {
    if (key == "today") return 1;
    if (key == "30d") return 30;
    return 7;
}

}  // namespace

DashboardSummary buildDashboard(const AccountingResult& result, std::time_t now) {
    DashboardSummary s;
    s.Available = result.Available;
    s.Message = result.Message;
    s.Range = result.Range;
    // An unavailable result keeps its message and range, but has no day buckets and no figures.
    if (!result.Available) return s;

    // Without a known range Daily stays empty; the jobs below still count in the totals and
    // partitions.
    if (auto range = accountingRange(result.Range, now)) s.Daily = dayBuckets(range->start, daysOfRange(range->key));
    std::map<std::string, std::size_t> dayIndex;
    for (std::size_t i = 0; i < s.Daily.size(); ++i) dayIndex[s.Daily[i].Date] = i;

    double allocatedSeconds = 0, actualSeconds = 0;
    bool someActual = false;
    std::int64_t finished = 0;
    for (const AccountingJob& job : result.Jobs) {
        ++s.TotalJobs;
        const std::string state = normalizeAccountingState(job.State);
        if (state == "PENDING") {
            ++s.Pending;
        } else if (state == "RUNNING" || state == "COMPLETING" || state == "CONFIGURING") {
            ++s.Running;
        } else if (state == "COMPLETED") {
            ++s.Completed;
            ++finished;
        } else if (kFailureStates.contains(state)) {
            ++s.Failed;
            ++finished;
            // Takes the first five failures met, so they are the newest only if result.Jobs is
            // ordered newest first.
            if (s.RecentFailures.size() < kRecentFailures) s.RecentFailures.push_back(job);
        }

        s.AllocatedCoreHours += job.AllocatedCoreHours;
        // Adds up every job, including those without a CPU figure, so such jobs lower
        // CPUEfficiency.
        allocatedSeconds += job.AllocatedCoreHours * 3600;
        if (job.ActualCPUHours) {
            actualSeconds += *job.ActualCPUHours * 3600;
            someActual = true;
        }

        const std::string partition = job.Partition.empty() ? "未指定" : job.Partition;
        auto bucket = std::find_if(s.Partitions.begin(), s.Partitions.end(),
                                   [&](const PartitionUsage& p) { return p.Partition == partition; });
        // insert may reallocate the vector, so the iterator it returns replaces the old one.
        if (bucket == s.Partitions.end()) bucket = s.Partitions.insert(s.Partitions.end(), {partition, 0, 0});
        ++bucket->Jobs;
        bucket->AllocatedCoreHours += job.AllocatedCoreHours;

        // A submit time that does not parse, or lies outside the range, keeps the job out of Daily
        // only.
        if (const auto submitted = parseSlurmTimestamp(job.Submit)) {
            if (const auto day = dayIndex.find(localDate(*submitted)); day != dayIndex.end()) {
                DailyUsage& d = s.Daily[day->second];
                ++d.Jobs;
                d.AllocatedCoreHours += job.AllocatedCoreHours;
                d.ActualCPUHours += job.ActualCPUHours.value_or(0);
            }
        }
    }

    // Only completed and failed jobs enter the rate: 3 completed and 1 failed give 75, however
    // many are running.
    if (finished > 0) s.SuccessRate = static_cast<double>(s.Completed) / static_cast<double>(finished) * 100;
    // The flag tells a measured zero from no measurement at all, which leaves both figures empty.
    if (someActual) {
        s.ActualCPUHours = actualSeconds / 3600;
        if (allocatedSeconds > 0) s.CPUEfficiency = actualSeconds / allocatedSeconds * 100;
    }
    // The stable sort keeps partitions with equal hours in the order they were first met.
    std::stable_sort(s.Partitions.begin(), s.Partitions.end(), [](const PartitionUsage& a, const PartitionUsage& b) {
        return a.AllocatedCoreHours > b.AllocatedCoreHours;
    });
    return s;
}

nlohmann::json toJSON(const DashboardSummary& s) {
    // Explicit arrays make empty lists come out as [], where a default json value would be null.
    nlohmann::json daily = nlohmann::json::array(), partitions = nlohmann::json::array(),
                   failures = nlohmann::json::array();
    for (const DailyUsage& d : s.Daily) {
        daily.push_back({{"date", d.Date},
                         {"jobs", d.Jobs},
                         {"allocatedCoreHours", d.AllocatedCoreHours},
                         {"actualCpuHours", d.ActualCPUHours}});
    }
    for (const PartitionUsage& p : s.Partitions) {
        partitions.push_back(
            {{"partition", p.Partition}, {"jobs", p.Jobs}, {"allocatedCoreHours", p.AllocatedCoreHours}});
    }
    for (const AccountingJob& j : s.RecentFailures) failures.push_back(toJSON(j));
    return {{"available", s.Available},
            {"message", s.Message},
            {"range", s.Range},
            {"totalJobs", s.TotalJobs},
            {"running", s.Running},
            {"pending", s.Pending},
            {"completed", s.Completed},
            {"failed", s.Failed},
            {"successRate", jsonOrNull(s.SuccessRate)},
            {"allocatedCoreHours", s.AllocatedCoreHours},
            {"actualCpuHours", jsonOrNull(s.ActualCPUHours)},
            {"cpuEfficiency", jsonOrNull(s.CPUEfficiency)},
            {"daily", daily},
            {"partitions", partitions},
            {"recentFailures", failures}};
}

}  // namespace veltra::accounting
