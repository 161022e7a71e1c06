// An array job on the local Slurm cluster: the queue and the records name its
// tasks as Slurm does ("10_1"), with the array's id and the task's index.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "common/patterns.hpp"
#include "tests/support/connected_app.hpp"
#include "tests/support/eventually.hpp"

namespace veltra {
namespace {

using testing::ConnectedApp;
using testing::eventually;

// The task indexes a row stands for: "3", or a pending range such as "[1-5%2]".
std::set<std::string> indexesOf(const std::string& taskID) {
    if (taskID.empty() || taskID.front() != '[') return {taskID};
    std::set<std::string> out;
    const std::string body = taskID.substr(1, taskID.find_first_of("%]") - 1);
    const std::size_t dash = body.find('-');
    if (dash == std::string::npos) return {body};
    for (int i = std::stoi(body.substr(0, dash)); i <= std::stoi(body.substr(dash + 1)); ++i) {
        out.insert(std::to_string(i));
    }
    return out;
}

const std::set<std::string> kAllTasks = {"1", "2", "3", "4", "5"};

TEST(ArrayJobs, QueueAndRecordsCarryTheArrayAndTaskOfEachTask) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    // Held until the queue has been read, so that every task is still in it.
    const std::string array =
        c.run("cd && LC_ALL=C sbatch --parsable --hold -J arrtasks -o /dev/null --array=1-5%2 --wrap 'sleep 1'");
    ASSERT_TRUE(patterns::isJobID(array)) << array;

    auto queued = app.ListJobs(c.clusterID());
    ASSERT_TRUE(queued.ok()) << queued.error().message();
    std::set<std::string> pending;
    for (const jobs::Job& j : *queued) {
        if (j.ArrayJobID != array) continue;
        EXPECT_EQ(j.ID, array + "_" + j.ArrayTaskID);
        EXPECT_EQ(j.State, "PENDING") << j.ID;
        for (const std::string& i : indexesOf(j.ArrayTaskID)) pending.insert(i);
    }
    EXPECT_EQ(pending, kAllTasks);
    ASSERT_EQ(c.run("scontrol release " + array + " && echo released"), "released");

    // Once done, the history lists each task, and the records each with its own raw id.
    std::set<std::string> listed;
    ASSERT_TRUE(eventually(
        [&] {
            auto r = app.ListJobs(c.clusterID());
            if (!r.ok()) return false;
            listed.clear();
            for (const jobs::Job& j : *r) {
                if (j.ArrayJobID == array && j.State == "COMPLETED" && j.ID == array + "_" + j.ArrayTaskID) {
                    listed.insert(j.ArrayTaskID);
                }
            }
            return listed == kAllTasks;
        },
        std::chrono::seconds(120), std::chrono::milliseconds(500)))
        << "tasks completed in the job list: " << listed.size();

    std::set<std::string> recorded;
    std::set<std::string> rawIDs;
    ASSERT_TRUE(eventually(
        [&] {
            auto r = app.ListAccountingJobs(c.clusterID(), "today");
            if (!r.ok() || !r->Available) return false;
            recorded.clear();
            rawIDs.clear();
            for (const accounting::AccountingJob& j : r->Jobs) {
                if (j.ArrayJobID != array || j.State != "COMPLETED") continue;
                recorded.insert(j.ArrayTaskID);
                rawIDs.insert(j.ID);
            }
            return recorded == kAllTasks;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(500)))
        << "tasks in the records: " << recorded.size();
    EXPECT_EQ(rawIDs.size(), kAllTasks.size());
    for (const std::string& raw : rawIDs) EXPECT_EQ(raw.find('_'), std::string::npos) << raw;
}

}  // namespace
}  // namespace veltra
