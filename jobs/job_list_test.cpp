/*
 * Tests the reading and merging of job lists and the lookup of values in scontrol's output. Jobs
 * are built by running parseJobs on literal lines, so the merge tests depend on the parser as
 * well. Orders are compared through ids(), which reduces a list to its job IDs.
 */
#include "jobs/job_list.hpp"

#include <gtest/gtest.h>

namespace veltra::jobs {
namespace {

std::vector<std::string> ids(const std::vector<Job>& jobs) {
    std::vector<std::string> out;
    for (const Job& j : jobs) out.push_back(j.ID);
    return out;
}

TEST(ParseJobs, KeepsWellFormedLinesAndSkipsTheRest) {
    // The line that starts with 7 has eight fields, one too few, and is dropped. The last line has
    // eleven; the surplus goes back into the ninth field with its bars. "3_[x]" fails because a
    // range may hold only digits and the signs , % : and -. Spaces around a field are trimmed.
    const std::string output =
        "JOBID|NAME|STATE|TIME|LIMIT|PART|NODES|CPUS|REASON\n"  // header: first field is not an id
        " 18 | hello |RUNNING|0:05|UNLIMITED|cpu|1|2|node1 \n"
        "20_3|arr|PENDING|0:00|1:00:00|debug|x|4|(Priority)\n"
        "3_[1-6]|arr|PENDING|0:00|1:00:00|debug|1|1|(Resources)\n"  // pending range
        "3_[x]|arr|PENDING|0:00|1:00:00|debug|1|1|(Resources)\n"
        "7|eight|fields|only|a|b|c|d\n"
        "\n"
        "9+1|het|RUNNING|1:00|2:00|cpu|2|8|node[1-2]|extra|bars\n";
    const auto jobs = parseJobs(output);
    ASSERT_EQ(ids(jobs), (std::vector<std::string>{"18", "20_3", "3_[1-6]", "9+1"}));
    EXPECT_EQ(jobs[0].Name, "hello");
    EXPECT_EQ(jobs[0].Location, "node1");
    EXPECT_EQ(jobs[0].CPUs, 2);
    EXPECT_EQ(jobs[1].Nodes, 0);  // not a number
    EXPECT_EQ(jobs[3].Location, "node[1-2]|extra|bars");
    EXPECT_TRUE(parseJobs(" \n\t").empty());
}

// squeue -r and sacct -X lines of the test cluster for `sbatch --array=1-5%2`:
// tasks running, pending one by one in the queue or as one range in sacct,
// finished.
TEST(ParseJobs, ArrayTasksNameTheirArrayAndIndex) {
    // An empty arrayJob and arrayTask are expected for a plain job and for the component "1708+1",
    // as neither is an array task.
    struct Case {
        std::string line, id, arrayJob, arrayTask;
    };
    const std::vector<Case> cases = {
        {"1710_1|arr|RUNNING|0:02|5:00|cpu|1|1|node1", "1710_1", "1710", "1"},
        {"1710_12|arr|PENDING|0:00|5:00|cpu|1|1|(JobArrayTaskLimit)", "1710_12", "1710", "12"},
        {"1710_[3-5%2]|arr|PENDING|00:00:00|00:05:00|cpu|1|1|None assigned", "1710_[3-5%2]", "1710", "[3-5%2]"},
        {"1710_[1,3-4:2]|arr|PENDING|0:00|5:00|cpu|1|1|(Priority)", "1710_[1,3-4:2]", "1710", "[1,3-4:2]"},
        {"1709|plain|COMPLETED|00:00:01|00:05:00|cpu|1|1|node1", "1709", "", ""},
        {"1708+1|het|RUNNING|0:01|5:00|cpu|1|1|node1", "1708+1", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto jobs = parseJobs(c.line + "\n");
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].ID, c.id);
        // Checked through the JSON form, so the member names are covered along with the split
        // itself.
        const auto json = toJSON(jobs[0]);
        EXPECT_EQ(json["arrayJobId"], c.arrayJob);
        EXPECT_EQ(json["arrayTaskId"], c.arrayTask);
    }
}

// The queue lists pending tasks one by one; sacct's range row of the same
// array would show them twice.
TEST(MergeJobLists, HistoryRangeOfAQueuedArrayIsLeftOut) {
    // The queue lists tasks 3, 4 and 1 of array 1710 in that order, and the result must keep it.
    const auto current = parseJobs(
        "1710_3|arr|PENDING|0|0|cpu|1|1|n\n1710_4|arr|PENDING|0|0|cpu|1|1|n\n1710_1|arr|RUNNING|0|0|cpu|1|1|n\n");
    // Each row meets a different rule: 1710_1 is already queued, 1710_[3-4] is a range of a queued
    // array, 1700_[2-3] stays because the queue has no task of array 1700, and 1710_2 stays
    // because it is a single task the queue lacks.
    const auto history = parseJobs(
        "1710_1|arr|RUNNING|0|0|cpu|1|1|n\n1710_[3-4]|arr|PENDING|0|0|cpu|1|1|n\n1700_[2-3]|old|PENDING|0|0|cpu|1|1|"
        "n\n1710_2|arr|COMPLETED|0|0|cpu|1|1|n\n");
    EXPECT_EQ(ids(mergeJobLists(current, history)),
              (std::vector<std::string>{"1710_3", "1710_4", "1710_1", "1710_2", "1700_[2-3]"}));
}

TEST(MergeJobLists, QueueWinsAndNumbersOrderDescending) {
    // Job 999 is in both lists under different names, "q" here and "h" in the history, so that the
    // result shows which row survived. 1200_3 stands before 1200_1 to show that task indexes are
    // not sorted.
    const auto current =
        parseJobs("999|q|RUNNING|0|0|cpu|1|1|n\n1200_3|a3|RUNNING|0|0|cpu|1|1|n\n1200_1|a1|RUNNING|0|0|cpu|1|1|n\n");
    const auto history = parseJobs(
        "999|h|COMPLETED|0|0|cpu|1|1|n\n1000|done|CANCELLED by 1001|0|0|cpu|1|1|n\n1200_2|a2|COMPLETED|0|0|cpu|1|1|n\n");
    const auto merged = mergeJobLists(current, history);
    EXPECT_EQ(ids(merged), (std::vector<std::string>{"1200_3", "1200_1", "1200_2", "1000", "999"}));
    EXPECT_EQ(merged[4].Name, "q");
    EXPECT_EQ(merged[3].State, "CANCELLED by 1001");
}

TEST(NumericJobID, NumberBeforeIndexOrComponent) {
    // The number alone decides the place in the list; an ID that starts with no digits counts as
    // 0.
    EXPECT_EQ(numericJobID("1200_3"), 1200);
    EXPECT_EQ(numericJobID("77+1"), 77);
    EXPECT_EQ(numericJobID("18"), 18);
    EXPECT_EQ(numericJobID("abc"), 0);
    EXPECT_EQ(numericJobID(""), 0);
}

TEST(HistoryCommand, QuotesThePeriod) {
    EXPECT_EQ(historyJobsCommand("2026-12-09T00:00:00"),
              "LC_ALL=C sacct -X -S '2026-12-09T00:00:00' -E now -u \"$USER\" -n -P -o "
              "JobID,JobName,State,Elapsed,Timelimit,Partition,NNodes,AllocCPUS,NodeList");
}

TEST(Scontrol, FindsWholeKeysAndFirstWords) {
    // Two records in a row, with "ArrayJobId" close behind "JobId": a lookup must match whole keys
    // and take the first non-empty value. JobName holds a space, so only its first word can be
    // found.
    const std::string out =
        "JobId=21 ArrayJobId=20 ArrayTaskId=1 JobName=my job UserId=u(1000)\n"
        "   JobState=RUNNING Reason= Dependency=(null)\n"
        "   StdOut=/home/u/run/job.21.out WorkDir=/home/u/run\n"
        "JobId=22 JobName=second JobState=PENDING Reason=Priority\n";
    EXPECT_EQ(findScontrolValue(out, "JobId"), "21");
    EXPECT_EQ(findScontrolValue(out, "ArrayJobId"), "20");
    EXPECT_EQ(findScontrolValue(out, "JobName"), "my");       // first word only
    EXPECT_EQ(findScontrolValue(out, "Reason"), "Priority");  // empty value counts as absent
    EXPECT_EQ(findScontrolValue(out, "Missing"), "");
    EXPECT_EQ(findScontrolValue("a.b=1 a+b=2", "a+b"), "2");  // metacharacters are literal

    // The added line breaks must be gone from Raw, which therefore begins with the J of "JobId"
    // and ends with the y of "Priority".
    const JobDetail d = parseScontrolJob("\n" + out + "\n");
    EXPECT_EQ(d.ID, "21");
    EXPECT_EQ(d.State, "RUNNING");
    EXPECT_EQ(d.Stdout, "/home/u/run/job.21.out");
    EXPECT_EQ(d.WorkDir, "/home/u/run");
    // The sample has no StdErr key, so the field stays empty and the parse does not fail.
    EXPECT_EQ(d.Stderr, "");
    EXPECT_EQ(d.Raw.front(), 'J');
    EXPECT_EQ(d.Raw.back(), 'y');
}

}  // namespace
}  // namespace veltra::jobs
