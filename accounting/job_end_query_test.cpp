/*
 * Runs pollJobEnds against scripted answers and compares the resulting poll, written out as one
 * line of text. The scripts are built with the same command builders that the code under test
 * calls, so a case depends on which ids are asked for and not on how the command is spelled.
 */
#include "accounting/job_end_query.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/scripted_commands.hpp"

namespace veltra::accounting {
namespace {

using namespace std::chrono_literals;
using namespace veltra::testing;

// Both containers are sorted, so the text does not depend on the order in which the ids were asked
// for or answered.
std::string summary(const JobEndPoll& poll) {
    std::string out = "queued:";
    for (const std::string& id : poll.queued) out += " " + id;
    out += "; ended:";
    for (const auto& [id, job] : poll.ended) out += " " + id + "=" + job.State;
    return out;
}

TEST(JobEndPoll, SqueueForTheQueuedSacctForTheOthers) {
    const std::vector<std::string> ids = {"30", "31", "32"};
    const std::string queue = squeueWatchCommand(ids);
    struct Case {
        const char* name;
        std::vector<ScriptedCommand> script;
        std::string outcome;
    };
    // In the second case squeue reports 31 as COMPLETED and leaves 32 out, so sacct is asked for
    // both. It still calls 32 RUNNING, which puts 32 in neither set until a later poll.
    const std::vector<Case> cases = {
        {"all still queued: sacct is not asked",
         {{queue, "30|RUNNING\n31|PENDING\n32|COMPLETING"}},
         "queued: 30 31 32; ended:"},
        {"those gone are asked of sacct",
         {{queue, "30|RUNNING\n31|COMPLETED"},
          {sacctJobEndCommand({"31", "32"}), "31|a|COMPLETED|0:0\n32|b|RUNNING|0:0"}},
         "queued: 30; ended: 31=COMPLETED"},
        {"squeue knows none of them",
         {{queue, exitedWith(1, "slurm_load_jobs error: Invalid job id specified")},
          {sacctJobEndCommand(ids), "30|a|FAILED|3:0\n31|b|TIMEOUT|0:0"}},
         "queued:; ended: 30=FAILED 31=TIMEOUT"},
        {"an unreadable queue counts none as queued",
         {{queue, "squeue: odd"}, {sacctJobEndCommand(ids), "garbage"}},
         "queued:; ended:"},
        {"squeue times out",
         {{queue, timedOut()}, {sacctJobEndCommand(ids), "30|a|COMPLETED|0:0"}},
         "queued:; ended: 30=COMPLETED"},
        {"sacct missing tells of no end",
         {{queue, "30|RUNNING"}, {sacctJobEndCommand({"31", "32"}), missingCommand("sacct")}},
         "queued: 30; ended:"},
        {"a lost connection tells nothing",
         {{queue, connectionLost()}, {sacctJobEndCommand(ids), connectionLost()}},
         "queued:; ended:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCommands cluster(c.script);
        EXPECT_EQ(summary(pollJobEnds(cluster, ids, 5s)), c.outcome);
        // The limit applies to each command separately, so a poll that needs both may take up to
        // twice as long.
        for (const auto& sent : cluster.sent()) EXPECT_EQ(sent.limit, 5s);
    }
}

}  // namespace
}  // namespace veltra::accounting
