/*
 * Covers what surrounds the sbatch call: reading the job id from its reply, sending the script as
 * the command's input, naming the job directory and writing the result as JSON. The submission
 * runs against scripted commands that hold a prepared reply for one exact command line, so no
 * cluster is needed. Opening SFTP and resolving the working directory are not exercised here.
 */
#include "jobs/submit_job.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "tests/support/scripted_commands.hpp"

namespace veltra::jobs {
namespace {

// The text before the first semicolon is tried as a job id, then the last word of the whole
// output. "18;cluster" succeeds at the first step; a warning followed by 42 on its own line
// succeeds at the second. "job 44 queued" fails both, because an id in the middle is not searched
// for.
TEST(SubmitJob, SbatchReplies) {
    struct Case {
        const char* output;
        const char* id;  // null: refused
    };
    const Case cases[] = {
        {"18", "18"},
        {"18;cluster", "18"},
        {" 18 ; cluster", "18"},
        {"20_3", "20_3"},
        {"21+1", "21+1"},
        {"sbatch: warning: something odd\n42", "42"},
        {"Submitted batch job 43", "43"},
        {"", nullptr},
        {"sbatch: error: Batch job submission failed", nullptr},
        {"18x", nullptr},
        {"3_[1-6]", nullptr},
        {"job 44 queued", nullptr},
    };
    for (const Case& c : cases) {
        auto r = parseSbatchJobID(c.output);
        if (c.id != nullptr) {
            ASSERT_TRUE(r.ok()) << c.output << ": " << r.error().message();
            EXPECT_EQ(*r, c.id) << c.output;
        } else {
            ASSERT_FALSE(r.ok()) << c.output;
            // The parser trims the output it quotes, so this plain joining only holds while the
            // refused outputs have no surrounding whitespace.
            EXPECT_EQ(r.error().message(), std::string("Slurm 返回了无法识别的作业编号: ") + c.output);
        }
    }
}

TEST(SubmitJob, TheScriptIsTheSubmissionsInputAndSbatchsReplyItsJobID) {
    using std::chrono::seconds;
    const std::string dir = "/home/u/.corvane-client/jobs/20260102-030405-012345";
    const std::string script = "#!/bin/bash\n#SBATCH -J run\nhostname\n";
    // Built with the function that submitScript itself uses, so the scripted line follows any
    // change to the command; the script's real size goes into it.
    const std::string line = submissionShellCommand(dir, dir + "/job.sh", script.size());
    struct Case {
        const char* name;
        testing::ScriptedCommand reply;
        // Success and failure share one field, so a single comparison covers both.
        std::string outcome;  // the job id, or the message
    };
    const std::vector<Case> cases = {
        {"submitted", {line, "18;veltra"}, "18"},
        {"a reply that holds no job id",
         {line, "sbatch: warning: odd"},
         "Slurm 返回了无法识别的作业编号: sbatch: warning: odd"},
        {"sbatch refuses",
         {line, testing::exitedWith(1, "sbatch: error: Batch job submission failed: Invalid partition name specified")},
         "提交作业失败: sbatch: error: Batch job submission failed: Invalid partition name specified"},
        {"sbatch missing",
         {line, testing::missingCommand("sbatch")},
         "提交作业失败: bash: line 1: sbatch: command not found"},
        {"the script was cut short", {line, testing::exitedWith(1)}, "提交作业失败: 远端进程以退出码 1 结束"},
        {"a time-out", {line, testing::timedOut(seconds(9))}, "提交作业失败: 远端命令执行超过 9 秒，请检查集群状态"},
        {"a lost connection", {line, testing::connectionLost()}, "提交作业失败: SSH 连接已中断: 连接被重置"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScriptedCommands cluster({c.reply});
        auto id = submitScript(cluster, dir, script, seconds(9));
        EXPECT_EQ(id ? *id : id.error().message(), c.outcome);
        // Stops the test before the first entry is read, and shows that one command does both the
        // writing and the submitting.
        ASSERT_EQ(cluster.sent().size(), 1u);
        EXPECT_EQ(cluster.sent()[0].input, script);
        EXPECT_EQ(cluster.sent()[0].limit, seconds(9));
        // Putting a prefix before the message must keep the error's kind, so callers can still
        // tell a time-out from a refusal.
        if (!c.reply.reply) {
            EXPECT_EQ(id.error().kind(), c.reply.reply.error().kind());
        }
    }
}

TEST(SubmitJob, JobDirectoryNameIsLocalTimeAndSixRandomDigits) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 2;
    local.tm_hour = 3;
    local.tm_min = 4;
    local.tm_sec = 5;
    // A negative value lets mktime work out whether daylight saving applies, so the local time
    // survives the round trip in whichever zone the test runs.
    local.tm_isdst = -1;
    const auto at = std::chrono::system_clock::from_time_t(std::mktime(&local));
    EXPECT_EQ(jobDirectoryName(at, "0123456789abcdef"), "20260102-030405-012345");
}

TEST(SubmitJob, ResultJSON) {
    const auto j = toJSON(SubmitJobResult{"18", "/home/u/.corvane-client/jobs/x", "作业已提交"});
    EXPECT_EQ(j, (nlohmann::json{
                     {"jobId", "18"}, {"remoteDir", "/home/u/.corvane-client/jobs/x"}, {"message", "作业已提交"}}));
}

}  // namespace
}  // namespace veltra::jobs
