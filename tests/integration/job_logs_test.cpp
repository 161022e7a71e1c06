// Reading job logs through App for jobs submitted through it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/integration/sftp_fixture.hpp"

namespace veltra {
namespace {

using testing::ConnectedApp;
using testing::messageOf;
using testing::ScratchDir;

constexpr const char* kHome = "/home/veltra1";

class JobLogs : public ::testing::Test {
protected:
    void SetUp() override {
        VELTRA_REQUIRE_CLUSTER();
        c = std::make_unique<ConnectedApp>();
        dir = std::make_unique<ScratchDir>(*c, kHome);
    }
    void TearDown() override {
        for (const std::string& id : submitted) c->run("scancel " + id);
        dir.reset();
        c.reset();
    }

    std::string submit(const std::string& name, const std::string& command, std::int64_t cpus = 1) {
        auto r = c->app().SubmitJob(
            jobs::SubmitJobRequest{c->clusterID(), name, "cpu", "", 1, 1, 1, cpus, "", dir->path(), "", command});
        EXPECT_TRUE(r.ok()) << r.error().message();
        if (!r) return "0";
        submitted.push_back(r->JobID);
        return r->JobID;
    }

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
    EXPECT_EQ(r.Stdout.Content, "started");
    EXPECT_EQ(r.Stdout.Message, "");
    EXPECT_EQ(r.Stderr.Status, "empty");
    EXPECT_EQ(r.Stderr.Message, "错误输出文件已经生成，但当前内容为空。");
    EXPECT_EQ(r.Stderr.Path, dir->path() + "/running." + running + ".err");
    c->run("scancel " + running + " " + pending);

    const std::string finished = submit("finished", "seq 1 120000; printf 'bad \\377 byte\\n\\n\\n' >&2");
    r = logsWhen(finished, [](const jobs::JobLogResult& l) { return l.Stderr.Status == "available"; });
    ASSERT_EQ(r.Stdout.Status, "available");
    // 0.8 MB: only the tail is read, the partial first line is dropped.
    EXPECT_EQ(r.Stdout.Message, "日志内容较长，当前仅显示最后 300 行。");
    EXPECT_EQ(r.Stdout.Content.substr(0, 7), "119701\n");
    EXPECT_EQ(r.Stdout.Content.substr(r.Stdout.Content.size() - 7), "\n120000");
    EXPECT_EQ(r.Stderr.Content, "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(r.Stderr.Message, "");
}

TEST_F(JobLogs, FilesThatCannotBeShown) {
    const std::string id = submit("odd", "echo out; echo err >&2");
    const std::string out = "odd." + id + ".out";
    const std::string err = "odd." + id + ".err";
    logsWhen(id, [](const jobs::JobLogResult& l) { return l.Stderr.Status == "available"; });

    dir->run("mv " + out + " moved && ln -s /etc/passwd " + out + " && chmod 000 " + err);
    auto r = logs(id);
    EXPECT_EQ(r.Stdout.Status, "unavailable");
    EXPECT_EQ(r.Stdout.Message, "标准输出文件指向用户目录之外，客户端已阻止访问。");
    EXPECT_EQ(r.Stdout.Content, "");
    EXPECT_EQ(r.Stdout.Path, dir->path() + "/" + out);
    EXPECT_EQ(r.Stderr.Status, "permission_denied");
    EXPECT_EQ(r.Stderr.Message, "错误输出文件存在，但当前 SSH 用户没有读取权限。");

    dir->run("rm -f " + out + " " + err + " && ln -s moved " + out + " && mkdir " + err);
    r = logs(id);
    EXPECT_EQ(r.Stdout.Status, "available");  // a link inside the home is read through
    EXPECT_EQ(r.Stdout.Path, dir->path() + "/moved");
    EXPECT_EQ(r.Stdout.Content, "out");
    EXPECT_EQ(r.Stderr.Status, "not_regular");
    EXPECT_EQ(r.Stderr.Message, "错误输出路径存在，但不是普通文件。");
}

TEST_F(JobLogs, JobsWithoutARecordAndBadIDs) {
    auto r = logs("999999");
    EXPECT_FALSE(r.Available);
    EXPECT_EQ(r.Message, "没有找到该作业的本地提交记录，无法确定日志文件路径。作业状态和资源消耗仍可通过 sacct 查看。");
    EXPECT_EQ(r.Stdout.Status, "");
    for (const char* bad : {"", " 1", "1;id", "12_[1-3]"}) {
        EXPECT_EQ(messageOf(c->app().ReadJobOutput(c->clusterID(), bad)), "作业编号格式无效") << bad;
    }
    // No record needs no connection; a record does.
    auto noConnection = c->app().ReadJobOutput("nowhere", "12");
    ASSERT_TRUE(noConnection.ok());
    EXPECT_FALSE(noConnection->Available);
}

}  // namespace
}  // namespace veltra
