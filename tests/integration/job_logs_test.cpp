// Reading job logs through App: of jobs submitted through it, and of jobs
// submitted from a shell, found where Slurm says they write.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "jobs/job_output_paths.hpp"
#include "tests/integration/sftp_fixture.hpp"

namespace veltra {
namespace {

using testing::ConnectedApp;
using testing::messageOf;
using testing::ScratchDir;

// Runs real jobs and checks what ReadJobOutput reports for their two streams: status, message,
// path and content. The fixture opens a connected app, makes a scratch directory in this home and
// submits jobs that write there; the derived fixture submits with sbatch instead of through the
// client. A test then reads the logs once or polls them until a condition holds, because Slurm
// starts jobs and creates their files in its own time. The IDs of the jobs collect in one list,
// which TearDown cancels before the directory and the connection go.
constexpr const char* kHome = "/home/veltra1";

class JobLogs : public ::testing::Test {
protected:
    // The scratch directory is made over the connection, so the app must exist first.
    void SetUp() override {
        VELTRA_REQUIRE_CLUSTER();
        c = std::make_unique<ConnectedApp>();
        dir = std::make_unique<ScratchDir>(*c, kHome);
    }
    // GoogleTest calls this even when SetUp skipped or failed. The pointer c may then be null, but
    // no job was submitted, so the loop does not touch it. Jobs are cancelled before their
    // directory is dropped, and the directory goes before the connection it uses.
    void TearDown() override {
        for (const std::string& id : submitted) c->run("scancel " + id);
        dir.reset();
        c.reset();
    }

    // Submits to the cpu partition with the scratch directory as working directory. The partition
    // has 4 CPUs, so cpus = 4 fills it. A refused submission fails the test but returns "0", which
    // is not recorded for cancelling.
    std::string submit(const std::string& name, const std::string& command, std::int64_t cpus = 1) {
        auto r = c->app().SubmitJob(jobs::SubmitJobRequest{c->clusterID(), name, "cpu", "", 1, 1, 1, cpus, "",
                                                           dir->path(), "", command, "", ""});
        EXPECT_TRUE(r.ok()) << r.error().message();
        if (!r) return "0";
        submitted.push_back(r->JobID);
        return r->JobID;
    }

    // A failed read is recorded as a test failure and yields an empty result, so a polling caller
    // carries on without touching a missing value.
    jobs::JobLogResult logs(const std::string& id) {
        auto r = c->app().ReadJobOutput(c->clusterID(), id);
        EXPECT_TRUE(r.ok()) << r.error().message();
        return r ? *r : jobs::JobLogResult{};
    }

    // Polls the logs until `done` holds for them.
    template <typename F>
    jobs::JobLogResult logsWhen(const std::string& id, F done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        jobs::JobLogResult r = logs(id);
        // The condition is tested before the clock, so a result that arrives on the last read
        // still counts. On time-out the last result is returned without a failure of its own; the
        // caller's expectations have to catch it.
        while (!done(r) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            r = logs(id);
        }
        return r;
    }

    std::unique_ptr<ConnectedApp> c;
    std::unique_ptr<ScratchDir> dir;
    std::vector<std::string> submitted;
};

TEST_F(JobLogs, PendingRunningAndFinishedJobs) {
    // A job that takes every CPU keeps the next one pending.
    const std::string running = submit("running", "echo started; sleep 60", 4);
    const std::string pending = submit("pending", "true", 4);

    // The path is known from the submission although nothing has been written: job 42 would give
    // pending.42.out in the scratch directory. So the result is available as a whole while each
    // file is missing.
    auto r = logs(pending);
    EXPECT_TRUE(r.Available);
    EXPECT_EQ(r.Message, "");
    EXPECT_EQ(r.Stdout.Status, "missing");
    EXPECT_EQ(r.Stdout.Message, "标准输出文件不存在，可能尚未生成，或已被用户/管理员删除。");
    EXPECT_EQ(r.Stdout.Path, dir->path() + "/pending." + pending + ".out");
    EXPECT_EQ(r.Stderr.Status, "missing");
    EXPECT_EQ(r.Stderr.Message, "错误输出文件不存在，可能尚未生成，或已被用户/管理员删除。");

    r = logsWhen(running, [](const jobs::JobLogResult& l) { return l.Stdout.Status == "available"; });
    EXPECT_EQ(r.Stdout.Status, "available");
    // echo ends its line with a newline; the content comes back without it.
    EXPECT_EQ(r.Stdout.Content, "started");
    EXPECT_EQ(r.Stdout.Message, "");
    // Slurm creates the error file when the job starts, so a silent job has an empty file, not a
    // missing one.
    EXPECT_EQ(r.Stderr.Status, "empty");
    EXPECT_EQ(r.Stderr.Message, "错误输出文件已经生成，但当前内容为空。");
    EXPECT_EQ(r.Stderr.Path, dir->path() + "/running." + running + ".err");
    // Frees the CPUs for the next job. The sleeper would hold them for 60 s, longer than the 40 s
    // that logsWhen waits.
    c->run("scancel " + running + " " + pending);

    const std::string finished = submit("finished", "seq 1 120000; printf 'bad \\377 byte\\n\\n\\n' >&2");
    // The script writes to stderr only after seq is done, so once stderr has content, stdout is
    // complete.
    r = logsWhen(finished, [](const jobs::JobLogResult& l) { return l.Stderr.Status == "available"; });
    ASSERT_EQ(r.Stdout.Status, "available");
    // 0.8 MB: only the tail is read, the partial first line is dropped.
    EXPECT_EQ(r.Stdout.Message, "日志内容较长，当前仅显示最后 300 行。");
    // The last 300 of 120000 lines start at 120000 - 300 + 1 = 119701. Comparing the newline as
    // well shows that the first line is whole.
    EXPECT_EQ(r.Stdout.Content.substr(0, 7), "119701\n");
    EXPECT_EQ(r.Stdout.Content.substr(r.Stdout.Content.size() - 7), "\n120000");
    // The byte 0xFF (octal 377) is not valid UTF-8 and comes back as U+FFFD, the three bytes EF BF
    // BD. The three trailing newlines are gone.
    EXPECT_EQ(r.Stderr.Content, "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(r.Stderr.Message, "");
}

TEST_F(JobLogs, FilesThatCannotBeShown) {
    const std::string id = submit("odd", "echo out; echo err >&2");
    const std::string out = "odd." + id + ".out";
    const std::string err = "odd." + id + ".err";
    // stderr is written last, so both files exist before they are replaced below.
    logsWhen(id, [](const jobs::JobLogResult& l) { return l.Stderr.Status == "available"; });

    dir->run("mv " + out + " moved && ln -s /etc/passwd " + out + " && chmod 000 " + err);
    auto r = logs(id);
    EXPECT_EQ(r.Stdout.Status, "unavailable");
    EXPECT_EQ(r.Stdout.Message, "标准输出文件指向用户目录之外，客户端已阻止访问。");
    EXPECT_EQ(r.Stdout.Content, "");
    // A refused link is reported under its own path, not under its target; the readable link
    // further down is reported as the file it leads to.
    EXPECT_EQ(r.Stdout.Path, dir->path() + "/" + out);
    EXPECT_EQ(r.Stderr.Status, "permission_denied");
    EXPECT_EQ(r.Stderr.Message, "错误输出文件存在，但当前 SSH 用户没有读取权限。");

    // The first link now leads to the real output, moved aside earlier, and a directory takes the
    // place of the error file.
    dir->run("rm -f " + out + " " + err + " && ln -s moved " + out + " && mkdir " + err);
    r = logs(id);
    EXPECT_EQ(r.Stdout.Status, "available");  // a link inside the home is read through
    EXPECT_EQ(r.Stdout.Path, dir->path() + "/moved");
    EXPECT_EQ(r.Stdout.Content, "out");
    EXPECT_EQ(r.Stderr.Status, "not_regular");
    EXPECT_EQ(r.Stderr.Message, "错误输出路径存在，但不是普通文件。");
}

TEST_F(JobLogs, JobsUnknownToSlurmAndBadIDs) {
    // A well-formed ID that Slurm does not know is no error of the call: the result is
    // unavailable, says why and leaves the stream's status empty.
    auto r = logs("999999999");
    EXPECT_FALSE(r.Available);
    EXPECT_EQ(r.Message, "Slurm 中已查不到该作业，无法确定日志文件路径。");
    EXPECT_EQ(r.Stdout.Status, "");
    for (const char* bad : {"", " 1", "1;id", "12_[1-3]"}) {
        EXPECT_EQ(messageOf(c->app().ReadJobOutput(c->clusterID(), bad)), "作业编号格式无效") << bad;
    }
    EXPECT_EQ(messageOf(c->app().ReadJobOutput("nowhere", "12")), "请先连接集群");
}

// Jobs submitted with sbatch from a shell on the login node, as from the terminal.
class ShellSubmittedJobLogs : public JobLogs {
protected:
    // Runs in the scratch directory, so relative output names land there. With --parsable sbatch
    // prints the ID without a sentence around it, and the inherited list gets it for TearDown.
    std::string sbatch(const std::string& options) {
        std::string id = dir->run("sbatch --parsable " + options);
        submitted.push_back(id);
        return id;
    }
};

TEST_F(ShellSubmittedJobLogs, RunningAndFinishedJobsWithSlurmsOwnAndCustomNames) {
    // Slurm's default name, while the job runs.
    const std::string running = sbatch("--wrap 'echo started; sleep 60'");
    auto r = logsWhen(running, [](const jobs::JobLogResult& l) { return l.Stdout.Status == "available"; });
    EXPECT_TRUE(r.Available);
    EXPECT_EQ(r.Stdout.Content, "started");
    EXPECT_EQ(r.Stdout.Path, dir->path() + "/slurm-" + running + ".out");
    EXPECT_EQ(r.Stderr.Path, r.Stdout.Path);  // sbatch writes both into it
    c->run("scancel " + running);

    // Files of their own, with the patterns scontrol fills in and the %N it leaves.
    const std::string host = c->run("scontrol show node -o node1 | grep -o 'NodeHostName=[^ ]*' | cut -d= -f2");
    // Expected names: %j becomes the job ID, %x the job name with its space, and %N the host name
    // read from the node's record, which need not equal the node name.
    const std::string custom = sbatch("-J 'my run' -o 'out-%j-%N.txt' -e 'err-%x.txt' --wrap 'echo hi; echo oops >&2'");
    r = logsWhen(custom, [](const jobs::JobLogResult& l) { return l.Stderr.Status == "available"; });
    EXPECT_EQ(r.Stdout.Path, dir->path() + "/out-" + custom + "-" + host + ".txt");
    EXPECT_EQ(r.Stdout.Content, "hi");
    EXPECT_EQ(r.Stderr.Path, dir->path() + "/err-my run.txt");
    EXPECT_EQ(r.Stderr.Content, "oops");

    // An array task, by its array ID and by its raw ID, its index padded.
    const std::string array = sbatch("--array=1-2 -o 'arr-%A_%3a.txt' --wrap 'echo task $SLURM_ARRAY_TASK_ID'");
    // %A is the ID of the array and %3a the index padded to three digits, so task 2 writes to a
    // name ending in _002.txt. The single quotes keep the login shell from expanding the task
    // variable.
    r = logsWhen(array + "_2", [](const jobs::JobLogResult& l) { return l.Stdout.Status == "available"; });
    EXPECT_EQ(r.Stdout.Path, dir->path() + "/arr-" + array + "_002.txt");
    EXPECT_EQ(r.Stdout.Content, "task 2");
    // Each task also has a plain job ID of its own. The anchor in the pattern picks JobId= at the
    // start of the line and not ArrayJobId=.
    const std::string raw = c->run("scontrol show job " + array + "_1 | grep -o '^JobId=[0-9]*' | cut -d= -f2");
    r = logsWhen(raw, [](const jobs::JobLogResult& l) { return l.Stdout.Status == "available"; });
    EXPECT_EQ(r.Stdout.Content, "task 1");

    // Once Slurm's controller forgets a job (MinJobAge), sacct's working
    // directory and Slurm's default name find it: asked here directly, since
    // the controller keeps finished jobs for minutes.
    const std::string finished = sbatch("--array=1 --wrap 'echo task'");
    const std::string plain = sbatch("--wrap 'echo plain'");
    auto conn = c->appConnection();
    ASSERT_TRUE(conn.ok());
    // Without -o, job 57 writes slurm-57.out, and task 1 of array 57 writes slurm-57_1.out.
    for (const auto& [id, name] :
         {std::pair{plain, "slurm-" + plain + ".out"}, std::pair{finished + "_1", "slurm-" + finished + "_1.out"}}) {
        SCOPED_TRACE(id);
        std::optional<jobs::FinishedJob> job;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        // sacct has the working directory once the job has started.
        while ((!job || job->WorkDir.empty()) && std::chrono::steady_clock::now() < until) {
            // A failed command leaves job as it was, and the loop asks again until its deadline.
            if (auto out = (*conn)->Run(jobs::finishedJobCommand(id))) job = jobs::parseFinishedJob(*out, id);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ASSERT_TRUE(job);
        EXPECT_EQ(jobs::defaultOutputPath(*job), dir->path() + "/" + name);
        // Shows that the derived path names a file that exists, not just the string the test
        // expects.
        EXPECT_EQ(c->run("test -f " + quoteShellWord(jobs::defaultOutputPath(*job)) + " && echo there"), "there");
    }
}

TEST_F(ShellSubmittedJobLogs, AnOutputFileOutsideTheHomeIsRefused) {
    const std::string outside = "/tmp/veltra-job-out-" + randomID().substr(0, 8) + ".txt";
    const std::string id = sbatch("-o " + outside + " --wrap 'echo secret'");
    // Waits for any status at all: a refused file never becomes available, so waiting for that
    // would use up the whole time.
    auto r = logsWhen(id, [](const jobs::JobLogResult& l) { return l.Stdout.Status != ""; });
    EXPECT_TRUE(r.Available);
    EXPECT_EQ(r.Stdout.Status, "unavailable");
    EXPECT_EQ(r.Stdout.Path, outside);
    EXPECT_EQ(r.Stdout.Message, "标准输出路径不在用户目录中，客户端已阻止访问。");
    EXPECT_EQ(r.Stdout.Content, "");
    // Without -e, stderr goes to the same outside file and is refused too.
    EXPECT_EQ(r.Stderr.Status, "unavailable");
    // The file lies outside the scratch directory, so the test removes it itself, after giving the
    // cancelled job a second to stop.
    c->run("scancel " + id + "; sleep 1; rm -f " + outside);
}

TEST_F(JobLogs, TheStoredSubmissionWinsOverWhatSlurmSays) {
    const std::string blocker = submit("blocker", "sleep 60", 4);
    // Kept pending by the blocker, so that the job has no output yet and its path in Slurm can
    // still be changed.
    const std::string id = submit("stored", "true", 4);
    c->run("scontrol update JobId=" + id + " StdOut=" + dir->path() + "/elsewhere.txt");
    // Confirms that Slurm took the new path and that a file exists there. Otherwise the checks
    // below would pass without proving which source was used.
    ASSERT_EQ(
        dir->run("echo elsewhere > elsewhere.txt && scontrol show job " + id + " | grep -c 'StdOut=.*elsewhere.txt'"),
        "1");
    const auto r = logs(id);
    EXPECT_EQ(r.Stdout.Path, dir->path() + "/stored." + id + ".out");
    // Had Slurm's path been followed, the file written above would have been found.
    EXPECT_EQ(r.Stdout.Status, "missing");
    c->run("scancel " + blocker + " " + id);
}

}  // namespace
}  // namespace veltra
