// The job queue, details, cancelling, partitions and accounting against the
// local Slurm cluster.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "accounting/accounting_query.hpp"
#include "common/patterns.hpp"
#include "tests/support/connected_app.hpp"
#include "tests/support/eventually.hpp"

namespace veltra {
namespace {

using testing::ConnectedApp;
using testing::eventually;

// Submits jobs with sbatch over the test connection and checks what the App calls report about
// them. Slurm changes state in its own time, so tests poll with eventually until the expected
// state shows and only then check details. One test needs no cluster and covers the refusals that
// come before any connection; another calls the accounting query directly to control its time
// limit and connection. findJob returns a pointer into the list it was given, or null if the ID is
// absent, so that list must stay alive and unchanged while the pointer is used.
const jobs::Job* findJob(const std::vector<jobs::Job>& list, const std::string& id) {
    for (const jobs::Job& j : list) {
        if (j.ID == id) return &j;
    }
    return nullptr;
}

// The cd makes the home the job's working directory, which the detail test relies on. The output
// is returned unchecked; the isJobID assertions in the tests catch text that is not an ID.
std::string submit(ConnectedApp& c, const std::string& options) {
    return c.run("cd && LC_ALL=C sbatch --parsable " + options);
}

TEST(JobOperations, QueueHistoryDetailAndCancel) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    // Four kinds of job: one that soon ends, an array, one that cannot start while held, and one
    // that outlasts the test unless cancelled.
    const std::string quick = submit(c, "-J quick -o /dev/null --wrap 'sleep 1'");
    const std::string array = submit(c, "-J arr -o /dev/null --array=1-2 --wrap 'sleep 60'");
    const std::string held = submit(c, "-J held -o /dev/null --hold --wrap 'sleep 60'");
    const std::string longJob = submit(c, "-J long -o /dev/null --wrap 'sleep 120'");
    ASSERT_TRUE(patterns::isJobID(quick) && patterns::isJobID(array) && patterns::isJobID(held)) << quick << array;

    // The quick job finishes and is listed from the history; the others from the queue.
    std::vector<jobs::Job> list;
    ASSERT_TRUE(eventually([&] {
        auto r = app.ListJobs(c.clusterID());
        if (!r) return false;
        // Copied out of the lambda so that pointers found in it stay valid after the poll.
        list = *r;
        const jobs::Job* q = findJob(list, quick);
        // Array tasks must be listed one by one, as 57_1 and 57_2 for array 57, not as a range.
        return q != nullptr && q->State == "COMPLETED" && findJob(list, array + "_1") && findJob(list, array + "_2");
    })) << "quick job never listed as completed";
    const jobs::Job* h = findJob(list, held);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->State, "PENDING");
    EXPECT_EQ(h->Name, "held");
    EXPECT_EQ(h->Partition, "cpu");
    // Highest ID first, compared as numbers: as text, "99" would come before "100". Equal
    // neighbours are allowed.
    for (std::size_t i = 1; i < list.size(); ++i) {
        EXPECT_GE(jobs::numericJobID(list[i - 1].ID), jobs::numericJobID(list[i].ID));
    }

    auto detail = app.GetJobDetail(c.clusterID(), longJob);
    ASSERT_TRUE(detail.ok()) << detail.error().message();
    EXPECT_EQ(detail->ID, longJob);
    EXPECT_EQ(detail->Name, "long");
    EXPECT_NE(detail->WorkDir.find("/home/veltra1"), std::string::npos);
    EXPECT_NE(detail->Raw.find("JobId=" + longJob), std::string::npos);

    ASSERT_TRUE(app.CancelJob(c.clusterID(), longJob).ok());
    ASSERT_TRUE(app.CancelJob(c.clusterID(), held).ok());
    // The ID of an array without an index cancels its tasks together.
    ASSERT_TRUE(app.CancelJob(c.clusterID(), array).ok());
    EXPECT_TRUE(eventually([&] {
        auto r = app.ListJobs(c.clusterID());
        const jobs::Job* j = r ? findJob(*r, longJob) : nullptr;
        // Only the beginning is compared, since Slurm may add who cancelled the job, as in
        // "CANCELLED by 1000".
        return j != nullptr && j->State.rfind("CANCELLED", 0) == 0;
    })) << "the cancelled job should stay listed from the history";

    // The ID is well formed, so it passes the ID check and the failure comes from the lookup
    // itself. Only the client's prefix is fixed; the rest may vary.
    auto missing = app.GetJobDetail(c.clusterID(), "999999");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message().rfind("获取作业详情失败: ", 0), 0u) << missing.error().message();
}

// A job that waits for its begin time stays pending: held, squeue gives the
// user's hold as its reason; released, it waits for its begin time again.
TEST(JobOperations, HoldAndReleaseAPendingJob) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    // A begin time an hour away keeps the job pending for the whole test, whatever CPUs are free.
    const std::string id = submit(c, "-J later -o /dev/null --begin=now+1hour --wrap true");
    ASSERT_TRUE(patterns::isJobID(id)) << id;
    // Polls until the job is pending for the given reason. For a pending job, Location carries
    // squeue's reason in parentheses.
    auto listed = [&](const std::string& reason) {
        return eventually([&] {
            auto r = app.ListJobs(c.clusterID());
            const jobs::Job* j = r ? findJob(*r, id) : nullptr;
            return j != nullptr && j->State == "PENDING" && j->Location == reason;
        });
    };
    // Seen before the hold, so that the later change to JobHeldUser and back can be put down to
    // the two calls.
    EXPECT_TRUE(listed("(BeginTime)"));

    Status held = app.HoldJob(c.clusterID(), id);
    ASSERT_TRUE(held.ok()) << held.error().message();
    EXPECT_TRUE(listed("(JobHeldUser)")) << "job " << id << " is not listed as held";

    Status released = app.ReleaseJob(c.clusterID(), id);
    ASSERT_TRUE(released.ok()) << released.error().message();
    EXPECT_TRUE(listed("(BeginTime)")) << "job " << id << " is still held";

    ASSERT_TRUE(app.CancelJob(c.clusterID(), id).ok());
    // A cancelled job can no longer be held, which gives a refusal to check.
    Status late = app.HoldJob(c.clusterID(), id);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().message().rfind("挂起作业失败: ", 0), 0u) << late.error().message();
}

TEST(JobOperations, JobIDsAreCheckedBeforeAnyRemoteWork) {
    // The directory and the variable are set up before App is constructed, so that it does not use
    // the real configuration, and they outlive it because locals are destroyed in reverse order.
    testing::TempDir home;
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", home.path().string());
    App app;
    // The cluster is not connected either, so getting the message about the ID shows that the ID
    // is checked first.
    for (const char* bad : {" 12", "12 ", "12_[1-5]", "1;id", "'"}) {
        EXPECT_EQ(app.GetJobDetail("nowhere", bad).error().message(), "作业编号格式无效") << bad;
        EXPECT_EQ(app.CancelJob("nowhere", bad).error().message(), "作业编号格式无效") << bad;
        EXPECT_EQ(app.HoldJob("nowhere", bad).error().message(), "作业编号格式无效") << bad;
        EXPECT_EQ(app.ReleaseJob("nowhere", bad).error().message(), "作业编号格式无效") << bad;
    }
    // Valid IDs, among them an array task (123_4) and a part of a heterogeneous job (123+1), pass
    // that check and stop at the missing connection.
    EXPECT_EQ(app.GetJobDetail("nowhere", "123_4").error().message(), "请先连接集群");
    EXPECT_EQ(app.CancelJob("nowhere", "123+1").error().message(), "请先连接集群");
    EXPECT_EQ(app.HoldJob("nowhere", "123_4").error().message(), "请先连接集群");
    EXPECT_EQ(app.ReleaseJob("nowhere", "123").error().message(), "请先连接集群");
    EXPECT_EQ(app.ListJobs("nowhere").error().message(), "请先连接集群");
    EXPECT_EQ(app.GetClusterResources("nowhere").error().message(), "请先连接集群");
    EXPECT_EQ(app.ListAccountingJobs("nowhere", "7d").error().message(), "请先连接集群");
}

TEST(JobOperations, PartitionsWithTheDefaultFirst) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    auto r = c.app().GetClusterResources(c.clusterID());
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->Available) << r->Message;
    // Makes the first and last entries below exist and be two different partitions.
    ASSERT_GE(r->Partitions.size(), 2u);
    EXPECT_EQ(r->Partitions[0].Name, "cpu");
    EXPECT_TRUE(r->Partitions[0].Default);
    EXPECT_EQ(r->Partitions.back().Name, "debug");
    EXPECT_EQ(r->Partitions.back().TimeLimit, "1:00:00");
    EXPECT_EQ(r->Partitions[0].CPUTotal, 4);
}

TEST(JobOperations, AccountingOfAFinishedMultiStepJob) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    // The first step counts in two tasks to use measurable CPU time; the second only sleeps. The
    // backslashes keep the batch shell from expanding $i and $((i+1)) inside the double quotes, so
    // the inner sh does it.
    const std::string id = submit(c,
                                  "-J steps -n 2 -o /dev/null --wrap "
                                  "'srun -n 2 sh -c \"i=0; while [ \\$i -lt 300000 ]; do i=\\$((i+1)); done\"; "
                                  "srun -n 1 sleep 1'");
    ASSERT_TRUE(patterns::isJobID(id)) << id;
    accounting::AccountingResult result;
    const accounting::AccountingJob* job = nullptr;
    ASSERT_TRUE(eventually(
        [&] {
            auto r = c.app().ListAccountingJobs(c.clusterID(), "today");
            if (!r || !r->Available) return false;
            result = *r;
            // The assignment above replaced the jobs, so a pointer from the previous poll must not
            // be kept.
            job = nullptr;
            for (const auto& j : result.Jobs) {
                if (j.ID == id) job = &j;
            }
            // Figures are checked only once the job has completed; before that, sacct may not have
            // them all.
            return job != nullptr && job->State == "COMPLETED";
        },
        std::chrono::seconds(60)))
        << "job " << id << " never completed in sacct";
    EXPECT_EQ(result.Range, "today");
    EXPECT_TRUE(result.ActualCPUAvailable);
    EXPECT_TRUE(result.MaxRSSAvailable);
    EXPECT_EQ(result.Message, "");
    EXPECT_EQ(job->Name, "steps");
    // Two tasks with one CPU each, from -n 2.
    EXPECT_EQ(job->AllocCPUs, 2);
    EXPECT_GT(job->AllocatedCoreHours, 0);
    ASSERT_TRUE(job->TotalCPUSeconds.has_value()) << "TotalCPU " << job->TotalCPU;
    EXPECT_GT(*job->TotalCPUSeconds, 0);
    ASSERT_TRUE(job->CPUEfficiency.has_value());
    EXPECT_FALSE(job->MaxRSS.empty());  // from the steps: the job record has none

    // An unknown range is no failed call: the result is unavailable with a message, and its Range
    // stays empty instead of repeating the request.
    auto refused = c.app().ListAccountingJobs(c.clusterID(), "1d");
    ASSERT_TRUE(refused.ok());
    EXPECT_FALSE(refused->Available);
    EXPECT_EQ(refused->Message, "不支持的统计范围");
    EXPECT_EQ(refused->Range, "");
}

// Only `command -v sacct` exiting non-zero means that sacct is missing; a
// check that timed out or lost its connection leaves the service unavailable.
TEST(JobOperations, AccountingTellsAMissingSacctFromAFailedCheck) {
    VELTRA_REQUIRE_CLUSTER();
    struct Case {
        const char* what;
        testing::cluster::Account account;
        std::chrono::milliseconds limit;
        bool closeFirst;
        std::string message;  // how the message begins
    };
    // A limit of zero makes the check time out, and closing the connection first makes it fail in
    // transit. Neither says whether sacct exists, so both must give the message for an unavailable
    // service.
    const std::vector<Case> cases = {
        {"no sacct", testing::cluster::kNoSacct, std::chrono::seconds(45), false,
         "当前集群未启用 sacct，作业记账统计不可用"},
        {"time-out", testing::cluster::kUser1, std::chrono::milliseconds(0), false, "集群记账服务暂不可用: "},
        {"closed connection", testing::cluster::kUser1, std::chrono::seconds(45), true, "集群记账服务暂不可用: "},
    };
    for (const Case& c : cases) {
        ConnectedApp app(c.account);
        // A connection the test holds itself, so that it can close it before the query.
        auto conn = app.dial();
        ASSERT_TRUE(conn.ok()) << c.what;
        if (c.closeFirst) (*conn)->Close();
        accounting::SacctFields fields;
        const accounting::AccountingResult r =
            accounting::queryAccounting(**conn, fields, "7d", std::time(nullptr), c.limit);
        EXPECT_FALSE(r.Available) << c.what;
        // Only the beginning is compared, because the text after the colon depends on the error.
        EXPECT_EQ(r.Message.rfind(c.message, 0), 0u) << c.what << ": " << r.Message;
        EXPECT_EQ(r.Range, "7d") << c.what;
        EXPECT_TRUE(r.Jobs.empty()) << c.what;
    }
}

// The history ends at the cluster's own "now": a client whose clock reads ten
// hours earlier than the cluster's still lists a job that has just finished.
TEST(JobOperations, HistoryOfAClientBehindTheClustersTimeZone) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    const std::string id = submit(c, "-J behind -o /dev/null --wrap true");
    ASSERT_TRUE(patterns::isJobID(id)) << id;
    // With -h squeue prints no header, so empty output means the job has left the queue. From then
    // on ListJobs can only find it in the history, which is what is tested.
    ASSERT_TRUE(eventually([&] { return c.run("LC_ALL=C squeue -h -j " + id + " -o %i").empty(); }))
        << "job " << id << " never left the queue";
    bool listed = false;
    {
        // POSIX zone offsets count westward, so +10 means ten hours behind UTC: at 12:00 UTC this
        // client reads 02:00. A period ending at that local time would leave out a job that ended
        // at 12:00. tzset makes the C library take up the new value.
        testing::ScopedEnv tz("TZ", "<-10>+10");
        tzset();
        listed = eventually([&] {
            auto r = c.app().ListJobs(c.clusterID());
            return r && findJob(*r, id) != nullptr;
        });
    }
    // The scope has put TZ back, but the C library keeps the shifted zone until tzset runs again;
    // without it, later tests in this process could run in the wrong zone.
    tzset();
    EXPECT_TRUE(listed) << "job " << id << " is missing from the history of a client ten hours behind";
}

// The period ends at the cluster's own "now": a client whose clock reads
// hours earlier than the cluster's still sees the job it has just submitted.
TEST(JobOperations, AccountingOfAClientBehindTheClustersTimeZone) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    const std::string id = submit(c, "-J behind -o /dev/null --wrap true");
    ASSERT_TRUE(patterns::isJobID(id)) << id;
    bool listed = false;
    {
        testing::ScopedEnv tz("TZ", "<-10>+10");
        tzset();
        // Unlike the history test, this one need not wait for the job to leave the queue, as
        // accounting is a separate source; the job counts in whatever state it is listed.
        listed = eventually([&] {
            auto r = c.app().ListAccountingJobs(c.clusterID(), "7d");
            if (!r || !r->Available) return false;
            for (const auto& j : r->Jobs) {
                if (j.ID == id) return true;
            }
            return false;
        });
    }
    // Called before the expectation, with TZ already restored, so the zone is right again whatever
    // the outcome.
    tzset();
    EXPECT_TRUE(listed) << "job " << id << " is missing from the accounting of a client ten hours behind";
}

TEST(JobOperations, WithoutSacctAccountingIsUnavailableAndTheQueueStillLists) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c(testing::cluster::kNoSacct);
    // An empty range falls back to "7d", and the result names that range even though it is
    // unavailable.
    auto accounting = c.app().ListAccountingJobs(c.clusterID(), "");
    ASSERT_TRUE(accounting.ok()) << accounting.error().message();
    EXPECT_FALSE(accounting->Available);
    EXPECT_EQ(accounting->Message, "当前集群未启用 sacct，作业记账统计不可用");
    EXPECT_EQ(accounting->Range, "7d");
    EXPECT_TRUE(accounting->Jobs.empty());

    // Without sacct there is no history to add, yet listing must still succeed; it is empty
    // because this user has no jobs queued.
    auto jobs = c.app().ListJobs(c.clusterID());
    ASSERT_TRUE(jobs.ok()) << jobs.error().message();
    EXPECT_TRUE(jobs->empty());
}

}  // namespace
}  // namespace veltra
