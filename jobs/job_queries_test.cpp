/*
 * Runs the job flows against scripted commands, each pairing the command line a flow should send
 * with the reply it gets, so no cluster is needed. Small helpers flatten every outcome to one
 * string: the values that matter on success, the error's kind and message on failure. One case
 * table can therefore hold successes and failures side by side, and each loop gives a case its own
 * runner. The last test runs a set of cases kept in a separate header.
 */
#include "jobs/job_queries.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "jobs/job_control.hpp"
#include "jobs/testing/job_queries_cases.hpp"
#include "tests/support/scripted_commands.hpp"

namespace veltra::jobs {
namespace {

using namespace std::chrono_literals;
using namespace veltra::testing;

// Goes both into the scripted history command and into the call as the start of the period; if the
// two differed, the script would describe another command than the flow sends.
constexpr const char* kSince = "2026-12-13T00:00:00";

// Joins the IDs in list order, so a comparison checks the sorting as well as which jobs are there.
// A failed list yields its failure text instead.
std::string idsOf(const Result<std::vector<Job>>& jobs) {
    if (!jobs) return failureText(jobs.error());
    std::string out;
    for (const Job& j : *jobs) out += (out.empty() ? "" : ",") + j.ID;
    return out;
}

// Both commands are sent before either is answered (atOnce), so a list that
// waited for the queue before asking for the history would fail here.
TEST(ListJobs, QueueBesideHistoryAndEveryFailure) {
    // Built with the same function that makes the real command line, so these cases check the flow
    // and not the wording of the command.
    const std::string history = historyJobsCommand(kSince);
    // Job 18 is also in the history below, and 20_3 is one element of a job array, which has to
    // sort by its number 20, ahead of 18.
    const std::string queued =
        "18|run|RUNNING|0:05|1:00:00|cpu|1|2|node1\n20_3|arr|PENDING|0:00|1:00:00|cpu|1|1|(Priority)";
    // Job 18 comes back here as COMPLETED while the queue has it RUNNING. Only job 7 is new, so
    // the merged list is 20_3,18,7 with 18 listed once.
    const std::string past = "18|run|COMPLETED|0:09|1:00:00|cpu|1|2|node1\n7|old|FAILED|0:01|1:00:00|cpu|1|1|node2";
    struct Case {
        const char* name;
        std::vector<ScriptedCommand> script;
        std::string since;
        std::string outcome;
    };
    // The failures fall into two groups. When squeue fails, the outcome is an error even though
    // the history may have answered; when only sacct fails, the outcome is 20_3,18, the same as
    // with no period at all. In the case with odd lines, "7|short" has two fields and is dropped,
    // so no 7 appears.
    const std::vector<Case> cases = {
        {"the queue's jobs win over the history's, highest number first",
         atOnce({{kQueueCommand, queued}, {history, past}}), kSince, "20_3,18,7"},
        {"no period, no history", {{kQueueCommand, queued}}, "", "20_3,18"},
        {"lines that are no job are skipped",
         atOnce({{kQueueCommand, "squeue: warning: odd\n" + queued + "\n7|short"}, {history, "garbage"}}), kSince,
         "20_3,18"},
        {"squeue missing", atOnce({{kQueueCommand, missingCommand("squeue")}, {history, past}}), kSince,
         "exit: 获取作业队列失败: bash: line 1: squeue: command not found"},
        {"squeue fails with its text",
         atOnce({{kQueueCommand, exitedWith(1, "slurm_load_jobs error: Unable to contact slurm controller")},
                 {history, past}}),
         kSince, "exit: 获取作业队列失败: slurm_load_jobs error: Unable to contact slurm controller"},
        {"squeue times out", atOnce({{kQueueCommand, timedOut(7s)}, {history, past}}), kSince,
         "timeout: 获取作业队列失败: 远端命令执行超过 7 秒，请检查集群状态"},
        {"the connection is lost", atOnce({{kQueueCommand, connectionLost()}, {history, connectionLost()}}), kSince,
         "closed: 获取作业队列失败: SSH 连接已中断: 连接被重置"},
        {"sacct missing leaves the history out", atOnce({{kQueueCommand, queued}, {history, missingCommand("sacct")}}),
         kSince, "20_3,18"},
        {"a history that times out is left out", atOnce({{kQueueCommand, queued}, {history, timedOut(7s)}}), kSince,
         "20_3,18"},
        {"a connection lost under the history keeps the queue",
         atOnce({{kQueueCommand, queued}, {history, connectionLost()}}), kSince, "20_3,18"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh runner for each case keeps the replies and the record of sent commands from
        // reaching the next one.
        ScriptedCommands cluster(c.script);
        EXPECT_EQ(idsOf(listJobs(cluster, c.since, 7s)), c.outcome);
        // Both commands must carry the caller's whole limit, not a share of it, and nothing on
        // standard input.
        for (const auto& sent : cluster.sent()) {
            EXPECT_EQ(sent.limit, 7s);
            EXPECT_EQ(sent.input, "");
        }
    }
}

// Covers the flows that send one command about one job. Each is wrapped in a function from runner
// to string, so that the same table can drive all four.
TEST(JobControlFlows, DetailCancelHoldAndReleaseSendTheJobsLineAndSayWhyTheyFailed) {
    const std::string detail = jobDetailCommand("18");
    const std::string cancel = cancelJobCommand("18");
    const std::string hold = holdJobCommand("18");
    const std::string release = releaseJobCommand("18");
    // Joins four fields with single spaces. A record without any of them therefore gives exactly
    // three spaces, which is what the unreadable record's case expects.
    auto detailOf = [](remote::CommandRunner& c) {
        auto d = readJobDetail(c, "18", 45s);
        return d ? d->ID + " " + d->Name + " " + d->State + " " + d->WorkDir : failureText(d.error());
    };
    // A Status carries no value on success, so a fixed word stands for it; the hold and release
    // helpers below do the same with their own words.
    auto cancelOf = [](remote::CommandRunner& c) {
        Status s = cancelJob(c, "18", 45s);
        return s ? std::string("cancelled") : failureText(s.error());
    };
    auto holdOf = [](remote::CommandRunner& c) {
        Status s = holdJob(c, "18", 45s);
        return s ? std::string("held") : failureText(s.error());
    };
    auto releaseOf = [](remote::CommandRunner& c) {
        Status s = releaseJob(c, "18", 45s);
        return s ? std::string("released") : failureText(s.error());
    };
    struct Case {
        const char* name;
        ScriptedCommand reply;
        // The four lambdas have different types; std::function lets them share this column.
        std::function<std::string(remote::CommandRunner&)> run;
        std::string outcome;
    };
    // Each message is the flow's own prefix followed by the reason. The reason is the command's
    // error text, kept whole even over two lines, or a sentence with the exit code when the
    // command failed without any text. The time-outs quote 45 seconds, matching the limit the
    // helpers pass.
    const std::vector<Case> cases = {
        {"details",
         {detail, "JobId=18 JobName=run JobState=RUNNING Reason=None WorkDir=/home/u/run"},
         detailOf,
         "18 run RUNNING /home/u/run"},
        {"an unreadable record gives empty fields", {detail, "no record here"}, detailOf, "   "},
        {"an unknown job",
         {detail, exitedWith(1, "slurm_load_jobs error: Invalid job id specified")},
         detailOf,
         "exit: 获取作业详情失败: slurm_load_jobs error: Invalid job id specified"},
        {"scontrol missing",
         {detail, missingCommand("scontrol")},
         detailOf,
         "exit: 获取作业详情失败: bash: line 1: scontrol: command not found"},
        {"details time out",
         {detail, timedOut()},
         detailOf,
         "timeout: 获取作业详情失败: 远端命令执行超过 45 秒，请检查集群状态"},
        {"details on a lost connection",
         {detail, connectionLost()},
         detailOf,
         "closed: 获取作业详情失败: SSH 连接已中断: 连接被重置"},
        {"cancelled", {cancel, ""}, cancelOf, "cancelled"},
        {"scancel refuses",
         {cancel, exitedWith(1, "scancel: error: Kill job error on job id 18: Access/permission denied")},
         cancelOf,
         "exit: 取消作业失败: scancel: error: Kill job error on job id 18: Access/permission denied"},
        {"scancel fails silently", {cancel, exitedWith(1)}, cancelOf, "exit: 取消作业失败: 远端进程以退出码 1 结束"},
        {"cancelling times out",
         {cancel, timedOut()},
         cancelOf,
         "timeout: 取消作业失败: 远端命令执行超过 45 秒，请检查集群状态"},
        {"cancelling on a lost connection",
         {cancel, connectionLost()},
         cancelOf,
         "closed: 取消作业失败: SSH 连接已中断: 连接被重置"},
        {"held", {hold, ""}, holdOf, "held"},
        {"holding a job that has ended",
         {hold, exitedWith(1, "Job has already finished for job 18\nslurm_suspend error: Job has already finished")},
         holdOf,
         "exit: 挂起作业失败: Job has already finished for job 18\nslurm_suspend error: Job has already finished"},
        {"holding times out",
         {hold, timedOut()},
         holdOf,
         "timeout: 挂起作业失败: 远端命令执行超过 45 秒，请检查集群状态"},
        {"released", {release, ""}, releaseOf, "released"},
        {"releasing a job an administrator holds",
         {release, exitedWith(1, "Access/permission denied for job 18\nslurm_suspend error: Access/permission denied")},
         releaseOf,
         "exit: 释放作业失败: Access/permission denied for job 18\nslurm_suspend error: Access/permission denied"},
        {"releasing on a lost connection",
         {release, connectionLost()},
         releaseOf,
         "closed: 释放作业失败: SSH 连接已中断: 连接被重置"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script holds a single command, because each of these flows needs just one.
        ScriptedCommands cluster({c.reply});
        EXPECT_EQ(c.run(cluster), c.outcome);
    }
}

// A failing sinfo is no error to the caller here: the result is marked unavailable and its message
// carries the reason.
TEST(ClusterResourcesFlow, PartitionsOrAnUnavailableResultThatSaysWhy) {
    struct Case {
        const char* name;
        // Holds either sinfo's output or the error it ends with, so the table needs no separate
        // failure column.
        Result<std::string> reply;
        bool available;
        std::string message;
        std::vector<std::string> partitions;
    };
    // Empty output still counts as available, with no partitions and no message, which keeps a
    // cluster without partitions apart from a sinfo that failed. In the first case gpu is printed
    // first, yet cpu leads because its star marks the default.
    const std::vector<Case> cases = {
        {"partitions, the default first",
         std::string("gpu|up|2-00:00:00|2|idle|0/64/0/64\ncpu*|up|infinite|3|mix|4/60/0/64"),
         true,
         "",
         {"cpu", "gpu"}},
        {"rows that are no partition are skipped",
         std::string("sinfo: odd\ncpu*|up|infinite|3|mix|4/60/0/64"),
         true,
         "",
         {"cpu"}},
        {"no partitions", std::string(""), true, "", {}},
        {"sinfo missing",
         missingCommand("sinfo"),
         false,
         "sinfo 资源信息暂不可用: bash: line 1: sinfo: command not found",
         {}},
        {"sinfo fails",
         exitedWith(1, "sinfo: error: Unable to contact slurm controller"),
         false,
         "sinfo 资源信息暂不可用: sinfo: error: Unable to contact slurm controller",
         {}},
        {"sinfo times out", timedOut(), false, "sinfo 资源信息暂不可用: 远端命令执行超过 45 秒，请检查集群状态", {}},
        {"the connection is lost", connectionLost(), false, "sinfo 资源信息暂不可用: SSH 连接已中断: 连接被重置", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Output and error are different types, so each branch builds a ScriptedCommand to give
        // the conditional one common type.
        ScriptedCommands cluster(
            {c.reply ? ScriptedCommand(kSinfoCommand, *c.reply) : ScriptedCommand(kSinfoCommand, c.reply.error())});
        const ClusterResources r = readClusterResources(cluster, 45s);
        EXPECT_EQ(r.Available, c.available);
        EXPECT_EQ(r.Message, c.message);
        // Only names are compared, in order; the figures in a row are checked by the tests of the
        // sinfo parser.
        std::vector<std::string> names;
        for (const PartitionResource& p : r.Partitions) names.push_back(p.Name);
        EXPECT_EQ(names, c.partitions);
    }
}

TEST(JobQueriesOnTheTestClustersReplies, Hold) { testing::runScripted(jobQueryClusterCases()); }

}  // namespace
}  // namespace veltra::jobs
