/*
 * Builds a table of accounting flows, each with a user, the scripted replies to its commands, a
 * function that runs the flow and the one line it must yield. The functions query through whatever
 * command runner they are given and turn a result or an error into text, so that a row is checked
 * by comparing strings. The time is fixed, so the commands built for the script match those the
 * query sends.
 */
#include "accounting/testing/accounting_query_cases.hpp"

#include <chrono>

#include "accounting/accounting_query.hpp"
#include "accounting/core_hour_query.hpp"
#include "accounting/storage_quota_query.hpp"

namespace veltra::accounting {
namespace {

using namespace std::chrono_literals;

constexpr std::time_t kNow = 1796083200;  // 2026-12-01T00:00:00Z
// The fields of the cluster's `sacct --helpformat` that the query may ask for, among others.
constexpr const char* kFieldsKnown =
    "Account             AllocCPUS           AllocTRES           CPUTimeRAW\n"
    "Elapsed             ElapsedRaw          End                 ExitCode\n"
    "JobIDRaw            JobName             MaxRSS              NodeList\n"
    "Partition           ReqMem              Start               State\n"
    "Submit              TimelimitRaw        TotalCPU            TRESUsageInTot\n"
    "WorkDir";

// The query works out its start from the same range and time, so the scripted sacct command
// matches only with this text.
std::string weekStart() { return accountingRange("7d", kNow)->startText; }

}  // namespace

std::string accountingOutcome(const AccountingResult& r) {
    std::string fields;
    if (r.ActualCPUAvailable) fields += "TotalCPU";
    // The space goes in only after a first field: both give "TotalCPU MaxRSS", MaxRSS alone has no
    // leading space, and neither leaves "()".
    if (r.MaxRSSAvailable) fields += std::string(fields.empty() ? "" : " ") + "MaxRSS";
    return std::string(r.Available ? "available " : "unavailable ") + std::to_string(r.Jobs.size()) + " jobs (" +
           fields + ") " + r.Range + ": " + r.Message;
}

// "nosbatch" cannot submit, so it never has jobs; "nosacct" has no sacct.
std::vector<testing::ClusterFlowCase> accountingClusterCases() {
    // std::to_string prints a floating-point value with six decimals, hence "0.000000 h" for no
    // usage.
    auto usageOf = [](remote::CommandRunner& c) {
        auto usage = queryCoreHourUsage(c, 45s);
        return usage ? std::to_string(usage->CountedJobs) + " jobs, " + std::to_string(usage->CoreHours) + " h"
                     : usage.error().message();
    };
    return {
        {"accounting without sacct",
         "nosacct",
         {{kSacctPresentCommand, testing::exitedWith(1)}},
         [](remote::CommandRunner& c) {
             // Exit status 1 from the presence check ends the query, so no further command is
             // scripted.
             SacctFields fields;
             return accountingOutcome(queryAccounting(c, fields, "7d", kNow, 45s));
         },
         "unavailable 0 jobs () 7d: 当前集群未启用 sacct，作业记账统计不可用"},
        {"accounting of a user without jobs",
         "nosbatch",
         {{kSacctPresentCommand, ""},
          {"LC_ALL=C sacct --helpformat", kFieldsKnown},
          {sacctAccountingCommand(weekStart(), accountingColumns(std::nullopt)), ""}},
         [](remote::CommandRunner& c) {
             // An empty sacct reply counts as zero jobs, not as a failure; Message is then empty
             // and the expected line ends in "7d: ".
             SacctFields fields;
             return accountingOutcome(queryAccounting(c, fields, "7d", kNow, 45s));
         },
         "available 0 jobs (TotalCPU MaxRSS) 7d: "},
        {"a range the page does not offer",
         "nosbatch",
         {},
         [](remote::CommandRunner& c) {
             // Range stays empty for a refused range, so the expected line has nothing between ")
             // " and ":".
             SacctFields fields;
             return accountingOutcome(queryAccounting(c, fields, "1y", kNow, 45s));
         },
         "unavailable 0 jobs () : 不支持的统计范围"},
        {"core hours without sacct",
         "nosacct",
         {{kSacctPresentCommand, testing::exitedWith(1)}},
         usageOf,
         "当前集群未启用 sacct"},
        {"core hours of a user without jobs",
         "nosbatch",
         {{kSacctPresentCommand, ""}, {coreHourUsageCommand(), ""}},
         usageOf,
         "0 jobs, 0.000000 h"},
        {"the Slurm cluster's name",
         "nosbatch",
         {{kSlurmClusterNameCommand, "veltra"}},
         [](remote::CommandRunner& c) {
             auto name = readSlurmClusterName(c, 45s);
             return name ? *name : name.error().message();
         },
         "veltra"},
        {"storage quota without lfs",
         "nosbatch",
         {{kStorageQuotaCommand, testing::missingCommand("lfs")}},
         [](remote::CommandRunner& c) {
             // The quota query returns a plain record, so a missing lfs shows as Available being
             // false, not as an error.
             const StorageQuota q = queryStorageQuota(c, 45s);
             return std::string(q.Available ? "available: " : "unavailable: ") + q.Message;
         },
         "unavailable: 当前集群未提供 Lustre 存储配额信息，或 lfs quota 命令暂不可用"},
    };
}

}  // namespace veltra::accounting
