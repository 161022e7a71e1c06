/*
 * Runs accounting queries against scripted command replies and compares the whole outcome as one
 * line of text. A script pairs the commands a query should send (the check for sacct, its field
 * list, then the jobs) with the output or failure that answers them. SacctFields carries what was
 * learned from one query to the next, so a test uses a new one for a new connection and shares one
 * to see what is remembered. The last tests cover fields kept per connection and the cases of
 * accountingClusterCases.
 */
#include "accounting/accounting_query.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "accounting/testing/accounting_query_cases.hpp"
#include "tests/support/scripted_commands.hpp"

namespace veltra::accounting {
namespace {

using namespace std::chrono_literals;
using namespace veltra::testing;

constexpr std::time_t kNow = 1765792800;  // 2025-12-15T10:00:00Z

// Where the range's period starts, in the client's time zone (accountingRange is tested on its own).
std::string startOf(const char* range) { return accountingRange(range, kNow)->startText; }
// With no field set at all, the column list is the full one, the same that is asked for when the
// fields cannot be read.
const std::vector<std::string> kAllColumns = accountingColumns(std::nullopt);
// TotalCPU and MaxRSS are absent from this field list, so a query with these columns must report
// partial data.
const std::vector<std::string> kWithoutUsage =
    accountingColumns(parseFieldSet("JobIDRaw CPUTimeRAW ReqMem TimelimitRaw"));

// One finished job in the order of `columns` (all of them, or those without TotalCPU and MaxRSS).
std::string jobLine(const std::vector<std::string>& columns) {
    // The figures agree with one another: 10:00 to 11:00 is 01:00:00 or 3600 seconds, and 3600
    // times 4 is 14400.
    std::string line =
        "30|run|COMPLETED|cpu|2025-12-14T10:00:00|2025-12-14T10:00:00|2025-12-14T11:00:00|01:00:00|3600|4|"
        "node1|0:0|14400|";
    // The tail is chosen by the number of columns alone. The short one leaves out 02:00:00, 2G,
    // the cpu=4 text and the empty column after it, so that its values line up with kWithoutUsage;
    // a third set of columns would need a tail of its own.
    line += columns.size() == kAllColumns.size() ? "02:00:00|100M|2G|60|cpu=4,mem=100M,node=1||30" : "100M|60|30";
    return line;
}

TEST(AccountingQuery, ChecksSacctReadsItsFieldsThenTheJobs) {
    // The expected commands are built by the same function the query uses, so a case fails when
    // the period or the columns differ, not when the command's wording changes.
    const std::string week = sacctAccountingCommand(startOf("7d"), kAllColumns);
    const std::string fewer = sacctAccountingCommand(startOf("7d"), kWithoutUsage);
    const std::string help = "LC_ALL=C sacct --helpformat";
    const std::string partial = "集群仅提供部分记账字段，缺失数据将显示为“集群未提供”";
    struct Case {
        const char* name;
        std::vector<ScriptedCommand> script;
        // Availability, number of jobs, the usage columns found, the range and the message in one
        // text, so a wrong value in any of them shows.
        std::string outcome;
    };
    // The cases follow a query from its first command to its last. Where the check fails, the
    // script ends there, as no further command should follow. A failed or empty field list is no
    // failure of the query: it goes on with all columns, and only the outcome of the jobs command
    // decides availability. In the unreadable reply, neither the warning nor the row with three
    // values becomes a job, yet the result stays available.
    const std::vector<Case> cases = {
        {"every field",
         {{kSacctPresentCommand, ""},
          {help, "JobIDRaw TotalCPU MaxRSS CPUTimeRAW ReqMem TimelimitRaw AllocTRES TRESUsageInTot"},
          {week, jobLine(kAllColumns)}},
         "available 1 jobs (TotalCPU MaxRSS) 7d: "},
        {"a cluster without TotalCPU and MaxRSS is asked for the others",
         {{kSacctPresentCommand, ""},
          {help, "JobIDRaw CPUTimeRAW ReqMem TimelimitRaw"},
          {fewer, jobLine(kWithoutUsage)}},
         "available 1 jobs () 7d: " + partial},
        {"fields that cannot be read: all are asked for",
         {{kSacctPresentCommand, ""}, {help, exitedWith(1, "sacct: unknown option")}, {week, jobLine(kAllColumns)}},
         "available 1 jobs (TotalCPU MaxRSS) 7d: "},
        {"an unreadable reply lists nothing",
         {{kSacctPresentCommand, ""}, {help, ""}, {week, "sacct: warning: odd\n30|too|few"}},
         "available 0 jobs (TotalCPU MaxRSS) 7d: "},
        {"sacct missing",
         {{kSacctPresentCommand, exitedWith(1)}},
         "unavailable 0 jobs () 7d: 当前集群未启用 sacct，作业记账统计不可用"},
        {"the check times out",
         {{kSacctPresentCommand, timedOut(3s)}},
         "unavailable 0 jobs () 7d: 集群记账服务暂不可用: 远端命令执行超过 3 秒，请检查集群状态"},
        {"the check loses the connection",
         {{kSacctPresentCommand, connectionLost()}},
         "unavailable 0 jobs () 7d: 集群记账服务暂不可用: SSH 连接已中断: 连接被重置"},
        {"sacct fails with its text",
         {{kSacctPresentCommand, ""},
          {help, ""},
          {week, exitedWith(1, "sacct: error: Problem talking to the database: Connection refused")}},
         "unavailable 0 jobs () 7d: 集群记账服务暂不可用: sacct: error: Problem talking to the database: Connection "
         "refused"},
        {"sacct times out",
         {{kSacctPresentCommand, ""}, {help, ""}, {week, timedOut(3s)}},
         "unavailable 0 jobs () 7d: 集群记账服务暂不可用: 远端命令执行超过 3 秒，请检查集群状态"},
        {"the connection is lost before the jobs",
         {{kSacctPresentCommand, ""}, {help, connectionLost()}, {week, connectionLost()}},
         "unavailable 0 jobs () 7d: 集群记账服务暂不可用: SSH 连接已中断: 连接被重置"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCommands cluster(c.script);
        // New for each case, or the fields learned in one would keep the next from sending its
        // check.
        SacctFields fields;
        EXPECT_EQ(accountingOutcome(queryAccounting(cluster, fields, "7d", kNow, 3s)), c.outcome);
        // The limit goes whole to each command and is not shared out, so a query that sends three
        // commands may take up to 9 seconds here.
        for (const auto& sent : cluster.sent()) EXPECT_EQ(sent.limit, 3s);
    }
}

// The 30d key must reach the start text of the command and the outcome's range. An empty reply is
// a period without jobs, which is available, not a failure.
TEST(AccountingQuery, TheRangeSetsThePeriodAsked) {
    ScriptedCommands cluster({{kSacctPresentCommand, ""},
                              {"LC_ALL=C sacct --helpformat", ""},
                              {sacctAccountingCommand(startOf("30d"), kAllColumns), ""}});
    SacctFields fields;
    EXPECT_EQ(accountingOutcome(queryAccounting(cluster, fields, "30d", kNow, 3s)),
              "available 0 jobs (TotalCPU MaxRSS) 30d: ");
}

// A range switch costs only its sacct command once the connection's fields
// are known; a check that said nothing of the cluster is asked again.
TEST(AccountingQuery, FieldsAreAskedOncePerConnection) {
    // The week and today commands differ in their start text, which tells the first query's jobs
    // command from the second's in a script.
    const std::string help = "LC_ALL=C sacct --helpformat";
    const std::string week = sacctAccountingCommand(startOf("7d"), kWithoutUsage);
    const std::string today = sacctAccountingCommand(startOf("today"), kWithoutUsage);
    const std::string weekAll = sacctAccountingCommand(startOf("7d"), kAllColumns);
    struct Case {
        const char* name;
        std::vector<ScriptedCommand> script;
        std::string second;  // the second query's outcome
    };
    // What a script holds between the two jobs commands shows what was remembered. Nothing there
    // means the fields were kept, as with a list that was read or a refusal by sacct itself. After
    // a timeout the check and the field list come again, and the second answer replaces the full
    // column set used meanwhile. After a missing sacct the first query ends at its check, so the
    // script's second line already belongs to the second query.
    const std::vector<Case> cases = {
        {"known fields are kept",
         {{kSacctPresentCommand, ""}, {help, "JobIDRaw CPUTimeRAW ReqMem TimelimitRaw"}, {week, ""}, {today, ""}},
         "available 0 jobs () today: 集群仅提供部分记账字段，缺失数据将显示为“集群未提供”"},
        {"a --helpformat sacct refuses is kept: every column",
         {{kSacctPresentCommand, ""},
          {help, exitedWith(1, "sacct: unknown option")},
          {weekAll, ""},
          {sacctAccountingCommand(startOf("today"), kAllColumns), ""}},
         "available 0 jobs (TotalCPU MaxRSS) today: "},
        {"a --helpformat that timed out is asked again",
         {{kSacctPresentCommand, ""},
          {help, timedOut(3s)},
          {weekAll, ""},
          {kSacctPresentCommand, ""},
          {help, "JobIDRaw CPUTimeRAW ReqMem TimelimitRaw"},
          {today, ""}},
         "available 0 jobs () today: 集群仅提供部分记账字段，缺失数据将显示为“集群未提供”"},
        {"a missing sacct is asked again",
         {{kSacctPresentCommand, exitedWith(1)},
          {kSacctPresentCommand, ""},
          {help, "JobIDRaw CPUTimeRAW ReqMem TimelimitRaw"},
          {today, ""}},
         "available 0 jobs () today: 集群仅提供部分记账字段，缺失数据将显示为“集群未提供”"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCommands cluster(c.script);
        // Shared by both queries of a case: this is the memory under test.
        SacctFields fields;
        (void)queryAccounting(cluster, fields, "7d", kNow, 3s);
        EXPECT_EQ(accountingOutcome(queryAccounting(cluster, fields, "today", kNow, 3s)), c.second);
    }
}

// Fields are found by cluster and connection together: changing either one gives other fields,
// while asking again with the same pair gives the same. Two connections to one cluster therefore
// learn their fields separately.
TEST(AccountingQuery, EachConnectionOfAClusterHasItsOwnFields) {
    SacctFieldsByConnection byConnection;
    auto first = std::make_shared<int>(1);
    auto other = std::make_shared<int>(2);
    const auto fields = byConnection.of("c1", first);
    EXPECT_EQ(byConnection.of("c1", first), fields);
    EXPECT_NE(byConnection.of("c2", first), fields);
    EXPECT_NE(byConnection.of("c1", other), fields);
    // A reconnect after the first connection has gone starts afresh too.
    const auto second = byConnection.of("c1", other);
    // Once the old connection is released, a new one may be given its address, so matching by
    // address alone could hand the old fields to the new connection.
    other.reset();
    EXPECT_NE(byConnection.of("c1", std::make_shared<int>(3)), second);
}

TEST(AccountingFlowsOnTheTestClustersReplies, Hold) { testing::runScripted(accountingClusterCases()); }

}  // namespace
}  // namespace veltra::accounting
