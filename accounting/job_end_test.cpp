/*
 * Checks the text side of job watching: the commands that are built, the squeue and sacct output
 * that is read back, and the message made from an ended job. No command is run, as the output is
 * given as literal text.
 */
#include "accounting/job_end.hpp"

#include <gtest/gtest.h>

namespace veltra::accounting {
namespace {

TEST(JobEnd, CommandsAskForValidIDsOnly) {
    // The ids end up inside a shell command, so one that holds other characters is dropped whole
    // and not escaped. Array elements (13_2) and the form 14+1 pass.
    EXPECT_EQ(squeueWatchCommand({"12", "13_2", "bad;rm -rf ~", "14+1"}),
              "LC_ALL=C squeue -h -j '12,13_2,14+1' -o '%F|%T'");
    EXPECT_EQ(sacctJobEndCommand({"12", "$(id)"}), "LC_ALL=C sacct -n -P -X -j '12' -o JobID,JobName,State,ExitCode");
    EXPECT_EQ(squeueWatchCommand({"x"}), "");
    EXPECT_EQ(sacctJobEndCommand({}), "");
}

// Job 20 appears on two lines, as an array does, and gives one id. COMPLETING still counts as
// queued.
TEST(JobEnd, QueuedJobsAreTheOnesThatHaveNotEnded) {
    const auto queued = parseQueuedJobIDs(
        "12|RUNNING\n13|PENDING\n14|COMPLETING\n15|COMPLETED\n16|CANCELLED\n20|RUNNING\n20|PENDING\n"
        "garbage\nx|RUNNING\n");
    EXPECT_EQ(queued, (std::set<std::string>{"12", "13", "14", "20"}));
}

TEST(JobEnd, EndedJobsAndTheirFinalStates) {
    const auto ended = parseEndedJobs(
        "30|ok|COMPLETED|0:0\n"
        "31|bad|FAILED|3:0\n"
        "32|slow|TIMEOUT|0:0\n"
        "33|big|OUT_OF_MEMORY|0:125\n"
        "34|stop|CANCELLED by 1000|0:15\n"
        "35|run|RUNNING|0:0\n"
        "40_1|arr|COMPLETED|0:0\n40_2|arr|FAILED|1:0\n"         // an array ends with its first failed element
        "41_1|arr2|COMPLETED|0:0\n41_[2-3]|arr2|PENDING|0:0\n"  // not all elements have ended
        "too|few\n");
    std::vector<std::string> summary;
    for (const EndedJob& j : ended) summary.push_back(j.ID + " " + j.Name + " " + j.State + " " + j.ExitCode);
    // Job 40 takes both state and exit code from 40_2, its first element that did not complete.
    // Job 41 is absent because elements 2 and 3 are pending, and "CANCELLED by 1000" is cut to its
    // first word.
    EXPECT_EQ(summary,
              (std::vector<std::string>{"30 ok COMPLETED 0:0", "31 bad FAILED 3:0", "32 slow TIMEOUT 0:0",
                                        "33 big OUT_OF_MEMORY 0:125", "34 stop CANCELLED 0:15", "40 arr FAILED 1:0"}));
}

TEST(JobEnd, Messages) {
    struct Case {
        EndedJob job;
        const char* title;
        const char* body;
    };
    // From "3:0" the failure text shows the status part, 3. A job without a name gets a
    // placeholder, and NODE_FAIL, which has no wording of its own here, appears as the raw state.
    for (const Case& c : {
             Case{{"30", "ok", "COMPLETED", "0:0"}, "作业已完成", "ok · #30：已完成"},
             Case{{"31", "bad", "FAILED", "3:0"}, "作业失败", "bad · #31：退出码 3"},
             Case{{"32", "slow", "TIMEOUT", "0:0"}, "作业超时", "slow · #32：超出时间限制"},
             Case{{"33", "big", "OUT_OF_MEMORY", "0:125"}, "作业内存不足", "big · #33：内存不足，已被终止"},
             Case{{"34", "", "CANCELLED", "0:15"}, "作业已取消", "未命名作业 · #34：已取消"},
             Case{{"35", "n", "NODE_FAIL", "0:0"}, "作业已结束", "n · #35：NODE_FAIL"},
         }) {
        const JobEndMessage m = jobEndMessage(c.job);
        EXPECT_EQ(m.Title, c.title);
        EXPECT_EQ(m.Body, c.body);
    }
}

}  // namespace
}  // namespace veltra::accounting
