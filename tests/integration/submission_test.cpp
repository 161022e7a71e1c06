// Submitting jobs through App into the test cluster, and the working directory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <tuple>
#include <vector>

#include "common/patterns.hpp"
#include "common/random_id.hpp"
#include "tests/integration/sftp_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace veltra {
namespace {

using testing::ConnectedApp;
using testing::messageOf;
using testing::ScratchDir;

// Runs batch jobs on a real cluster and compares what App answers with what its store holds and
// what the cluster's shell shows. The tests build requests with quickJob, submit them, and then
// use the returned job ID and remote directory to find the stored record, the script and the logs.
// Jobs and logs outlive the call that made them, so the tests clean up what lies outside their
// scratch folder. The cluster check comes first in each test, before a ConnectedApp is made.
constexpr const char* kHome = "/home/veltra1";

// The request is filled by position, so the order here has to follow the fields of
// SubmitJobRequest; neighbouring strings that change places would still compile. Name and
// directory go in untrimmed, which lets a test pass padded values. Tests that need an array or a
// dependency set those fields by name afterwards.
jobs::SubmitJobRequest quickJob(const std::string& clusterID, const std::string& name, const std::string& workDir,
                                const std::string& command) {
    return jobs::SubmitJobRequest{clusterID, name, "debug", "00:05:00", 1, 1, 1, 1, "", workDir, "", command, "", ""};
}

// Waits until the command prints `expected`.
bool eventually(ConnectedApp& c, const std::string& command, const std::string& expected) {
    // The command runs again on each try and its whole output must match, so a log that is missing
    // or half written just means another round. The bound leaves time for the job to be scheduled
    // as well as run.
    return testing::eventually([&] { return c.run(command) == expected; }, std::chrono::seconds(40));
}

// Opens a second Store on the same config.json, so the record is read from the file and not from
// App's memory. XDG_CONFIG_HOME must be set, since its value goes straight into a path. ASSERT
// cannot be used in a function that returns a value, so failures are recorded with EXPECT and an
// empty Submission is returned for the caller's comparisons to fail on.
Submission storedRecord(ConnectedApp& c, const std::string& jobID) {
    const auto file = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "Brackwell/config.json";
    auto store = Store::open(file.string());
    EXPECT_TRUE(store.ok());
    if (!store) return {};
    auto record = (*store)->FindSubmission(c.clusterID(), jobID);
    EXPECT_TRUE(record) << jobID;
    return record.value_or(Submission{});
}

TEST(Submission, IntoTheHomeAndIntoSubdirectories) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    ScratchDir dir(c, kHome);
    // sbatch reads %u in an output path as the user name, so a folder really called run%u shows
    // whether the percent sign is taken literally. The link and its target both lie inside the
    // home, which makes the link acceptable.
    dir.run("mkdir 'run%u' real && ln -s real in-link");

    struct Case {
        std::string workDir;   // as the form sends it
        std::string resolved;  // the directory the job runs in
    };
    // An empty or blank directory stands for the home, and a link is replaced by its target, so
    // the job, its logs and the remembered directory are all expected under real, not in-link.
    const std::vector<Case> cases = {
        {"", kHome},
        {"  ", kHome},
        {dir / "run%u", dir / "run%u"},
        {dir / "in-link", dir / "real"},
    };
    for (const Case& k : cases) {
        // The random part keeps the log names of different cases and runs apart. The name is sent
        // with a blank on each side and expected back without them.
        const std::string name = "sub" + randomID().substr(0, 6);
        auto submitted = app.SubmitJob(quickJob(c.clusterID(), " " + name + " ", k.workDir, "pwd; echo to-stderr >&2"));
        ASSERT_TRUE(submitted.ok()) << k.workDir << ": " << submitted.error().message();
        ASSERT_TRUE(patterns::isJobID(submitted->JobID)) << submitted->JobID;
        EXPECT_EQ(submitted->Message, "作业已提交");
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(submitted->RemoteDir.rfind(std::string(kHome) + "/.corvane-client/jobs/", 0), 0u);
        // stat prints one line per argument in the order given: the job's folder first, open to
        // its owner only, then the script.
        EXPECT_EQ(c.run("stat -c %a " + submitted->RemoteDir + " " + submitted->RemoteDir + "/job.sh"), "700\n600");

        const Submission record = storedRecord(c, submitted->JobID);
        // Log paths are stored relative to the home. For /home/veltra1/d/real the 13 characters of
        // the home and the slash are cut, giving "d/real/"; for the home itself the prefix is
        // empty.
        const std::string relDir = k.resolved == kHome ? "" : k.resolved.substr(std::string(kHome).size() + 1) + "/";
        EXPECT_EQ(record.JobName, name);
        EXPECT_EQ(record.StdoutPath, relDir + name + "." + submitted->JobID + ".out");
        EXPECT_EQ(record.StderrPath, relDir + name + "." + submitted->JobID + ".err");
        EXPECT_TRUE(record.PathsRelativeToHome);
        EXPECT_EQ(kHome + std::string("/") + record.RemoteDir, submitted->RemoteDir);

        // The job runs where asked and writes its logs where the record says.
        const std::string out = quoteShellWord(std::string(kHome) + "/" + record.StdoutPath);
        const std::string err = quoteShellWord(std::string(kHome) + "/" + record.StderrPath);
        EXPECT_TRUE(eventually(c, "cat " + out + " 2>/dev/null", k.resolved)) << c.run("ls -la " + k.resolved);
        EXPECT_EQ(c.run("cat " + err), "to-stderr");
        // For the first two cases the logs land in the home itself, where removing the scratch
        // folder would not reach them.
        c.run("rm -f " + out + " " + err);

        auto remembered = app.GetDefaultWorkDirectory(c.clusterID());
        // On failure the error text takes the value's place, so a mismatch prints the reason
        // instead of dereferencing a failed result.
        EXPECT_EQ(remembered ? *remembered : messageOf(remembered), k.resolved);
    }
    // The remembered directory is gone: the home is proposed.
    dir.run("rm -rf real in-link");
    // The last case left the real folder as the remembered one, and it was removed together with
    // its link just before this call.
    auto fallback = app.GetDefaultWorkDirectory(c.clusterID());
    EXPECT_EQ(fallback ? *fallback : messageOf(fallback), kHome);
}

TEST(Submission, RefusedWorkingDirectoriesAndRejectedJobs) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    ScratchDir dir(c, kHome);
    // The shell receives a\b, one backslash inside single quotes. out-link lies in the home by
    // name but leads out of it.
    dir.run("touch file && mkdir 'a\\b' && ln -s /tmp out-link");

    // Texts are compared whole, so a directory refused for a different reason than the expected
    // one fails too. A missing parent and a missing last folder give the same answer.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {dir / "out-link", "工作目录无效: 该软链接指向用户目录之外，已阻止访问"},
        {"/tmp", "工作目录无效: 文件管理仅允许访问用户目录"},
        {"relative", "工作目录无效: 文件管理仅允许访问用户目录"},
        {dir / "file", "选择的工作路径不是目录"},
        {dir / "a\\b", "工作目录包含不支持的字符"},
        {dir / "missing/deeper", "工作目录无效: 路径不存在或无法访问: 文件或文件夹不存在"},
        {dir / "missing", "工作目录无效: 路径不存在或无法访问: 文件或文件夹不存在"},
        {dir / "x\ny", "工作目录包含不支持的字符"},  // refused by the form check already
    };
    for (const auto& [workDir, message] : refused) {
        EXPECT_EQ(messageOf(app.SubmitJob(quickJob(c.clusterID(), "refused", workDir, "true"))), message) << workDir;
    }
    // sbatch's own words reach the user.
    auto rejected = app.SubmitJob(jobs::SubmitJobRequest{c.clusterID(), "rejected", "nosuch", "", 1, 1, 1, 1, "",
                                                         dir.path(), "", "true", "", ""});
    // Only the beginning is fixed, because what follows is sbatch's own wording about the unknown
    // partition.
    EXPECT_EQ(messageOf(rejected).rfind("提交作业失败: sbatch: error: ", 0), 0u) << messageOf(rejected);
    EXPECT_EQ(messageOf(app.SubmitJob(quickJob(c.clusterID(), "bad name!", "", "true"))),
              "作业名称只能包含字母、数字、点、下划线和短横线，最长 64 字符");
    EXPECT_EQ(messageOf(app.SubmitJob(quickJob("nowhere", "x", "", "true"))), "请先连接集群");
    EXPECT_EQ(messageOf(app.GetDefaultWorkDirectory("nowhere")), "请先连接集群");

    // Through the operation table, as the page sends it.
    auto answer = app.call("SubmitJob", nlohmann::json::array({{{"clusterId", c.clusterID()},
                                                                {"jobName", "table"},
                                                                {"partition", "debug"},
                                                                {"nodes", 1},
                                                                {"tasksPerNode", 1},
                                                                {"tasks", 1},
                                                                {"cpusPerTask", 1},
                                                                {"workDir", dir.path()},
                                                                {"command", "true"}}}));
    // The arguments travel as a JSON array whose single element is the request. Keys such as the
    // time limit are left out, and the call must still succeed.
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_TRUE(patterns::isJobID((*answer)["jobId"].get<std::string>()));
    EXPECT_EQ((*answer)["message"], "作业已提交");
}

// The script file a submission wrote, byte for byte.
std::string submittedScript(ConnectedApp& c, const std::string& remoteDir) {
    // run drops the final newline of the output, so a dot is printed behind the file to protect
    // it: "true\n." comes back whole and loses only the dot.
    const std::string text = c.run("cat " + quoteShellWord(remoteDir + "/job.sh") + " && printf .");
    // Empty text means that cat failed and && skipped the dot, so there is nothing to cut.
    return text.empty() ? text : text.substr(0, text.size() - 1);
}

TEST(Submission, ThePreviewIsTheSubmittedScriptAndSbatchTakesArraysAndDependencies) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    ScratchDir dir(c, kHome);
    // A held job keeps everything that depends on it pending: nothing here takes a CPU.
    const std::string held = c.run("cd " + dir.path() + " && LC_ALL=C sbatch --hold --parsable -p debug --wrap true");
    ASSERT_TRUE(patterns::isJobID(held)) << held;
    std::vector<std::string> submitted = {held};
    // The destructor also runs when an ASSERT leaves the test early. It refers to the list instead
    // of copying it, so IDs added later are cancelled too, and it is declared after c and
    // submitted so that both still exist when it runs.
    struct Cancel {
        ConnectedApp& c;
        std::vector<std::string>& ids;
        ~Cancel() {
            for (const std::string& id : ids) c.run("scancel " + id);
        }
    } cancel{c, submitted};

    auto array = quickJob(c.clusterID(), "arr" + randomID().substr(0, 6), dir.path() + "/", "true");
    // 0-6:2%2 means tasks 0, 2, 4 and 6 with at most two running at once. The blanks around it,
    // like the slash ending the directory, must be gone in the script.
    array.Array = " 0-6:2%2 ";
    array.Dependency = "afterok:" + held;
    auto preview = app.PreviewJobScript(array);
    ASSERT_TRUE(preview.ok()) << preview.error().message();
    // One search for all three lines also fixes their order and that nothing stands between them.
    EXPECT_NE(preview->find("#SBATCH --array=0-6:2%2\n#SBATCH --dependency=afterok:" + held + "\n#SBATCH --chdir=\"" +
                            dir.path() + "\"\n"),
              std::string::npos)
        << *preview;
    auto job = app.SubmitJob(array);
    ASSERT_TRUE(job.ok()) << job.error().message();
    submitted.push_back(job->JobID);
    EXPECT_EQ(submittedScript(c, job->RemoteDir), *preview);
    // Every task waits on the held job (the reason may still read None until the scheduler's next pass).
    EXPECT_EQ(c.run("squeue -h -r -j " + job->JobID + " -o '%K %t %E' | sort -n"),
              "0 PD afterok:" + held + "(unfulfilled)\n2 PD afterok:" + held + "(unfulfilled)\n4 PD afterok:" + held +
                  "(unfulfilled)\n6 PD afterok:" + held + "(unfulfilled)");

    // Through the operation table, as the page sends it: a dependency on two tasks of the array.
    const std::string tasks = "afterany:" + job->JobID + "_2:" + job->JobID + "_4";
    // One request object serves both the preview and the submission, so a difference between the
    // scripts cannot come from the input.
    const nlohmann::json request = {
        {"clusterId", c.clusterID()}, {"jobName", "after"}, {"partition", "debug"}, {"nodes", 1},
        {"tasksPerNode", 1},          {"tasks", 1},         {"cpusPerTask", 1},     {"workDir", dir.path()},
        {"command", "true"},          {"dependency", tasks}};
    auto shown = app.call("PreviewJobScript", nlohmann::json::array({request}));
    ASSERT_TRUE(shown.ok()) << shown.error().message();
    auto answer = app.call("SubmitJob", nlohmann::json::array({request}));
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    const std::string after = (*answer)["jobId"].get<std::string>();
    submitted.push_back(after);
    EXPECT_EQ(submittedScript(c, (*answer)["remoteDir"].get<std::string>()), shown->get<std::string>());
    const std::string pending = c.run("squeue -h -j " + after + " -o '%t %E'");
    EXPECT_EQ(pending.rfind("PD afterany:" + job->JobID + "_2", 0), 0u) << pending;

    // Refused alike, before anything reaches the cluster.
    for (auto [field, value, message] :
         {std::tuple{&jobs::SubmitJobRequest::Array, "1-3 4", "作业数组格式无效，例如 1-100%10、1,3,5-7 或 0-15:4"},
          std::tuple{&jobs::SubmitJobRequest::Dependency, "afterok:1\n#SBATCH --mem=1",
                     "作业依赖格式无效，例如 afterok:123:456、afterany:123_4 或 singleton"}}) {
        // The member pointer picks the field to spoil while the rest stays valid. The blank inside
        // "1-3 4" is not at an edge, so trimming cannot mend it; the line break in the dependency
        // would start a second #SBATCH line.
        auto bad = quickJob(c.clusterID(), "bad", dir.path(), "true");
        bad.*field = value;
        EXPECT_EQ(messageOf(app.PreviewJobScript(bad)), message);
        EXPECT_EQ(messageOf(app.SubmitJob(bad)), message);
    }
    EXPECT_EQ(messageOf(app.PreviewJobScript(quickJob(c.clusterID(), "x", dir.path() + "/missing", "true"))),
              "工作目录无效: 路径不存在或无法访问: 文件或文件夹不存在");
    EXPECT_EQ(messageOf(app.PreviewJobScript(quickJob("nowhere", "x", "", "true"))), "请先连接集群");
}

TEST(Submission, AStoreThatCannotWriteDoesNotUndoTheSubmission) {
    VELTRA_REQUIRE_CLUSTER();
    // The flag is shared by the test, the opener and the write function, so writes can be made to
    // fail after the store is already open.
    auto failWrites = std::make_shared<std::atomic<bool>>(false);
    StoreOpener opener = [failWrites]() -> Result<std::unique_ptr<Store>> {
        const auto dir = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "Brackwell";
        std::filesystem::create_directories(dir);
        StoreFileOps ops = StoreFileOps::system();
        // write is captured before the assignment takes place, so it holds the system function and
        // not this lambda.
        ops.writeFileSynced = [failWrites, write = ops.writeFileSynced](const std::string& p, const std::string& b) {
            if (*failWrites) return Status(Error("disk full"));
            return write(p, b);
        };
        return Store::open((dir / "config.json").string(), ops);
    };
    // The flag is still false here, so anything written while connecting goes through.
    ConnectedApp c(testing::cluster::kUser1, {}, opener);
    *failWrites = true;
    auto submitted = c.app().SubmitJob(quickJob(c.clusterID(), "nostore", "", "true"));
    ASSERT_TRUE(submitted.ok()) << submitted.error().message();
    EXPECT_TRUE(patterns::isJobID(submitted->JobID));
    // The failed writes reach the host's warning log.
    EXPECT_EQ(c.host().warnings,
              (std::vector<std::string>{"保存作业提交记录失败: disk full", "保存最近工作目录失败: disk full"}));
    // This wait only gives the job time to create its log in the home, so that the removal below
    // finds it.
    eventually(c, "ls nostore." + submitted->JobID + ".out 2>/dev/null", "nostore." + submitted->JobID + ".out");
    c.run("rm -f nostore." + submitted->JobID + ".*");
}

}  // namespace
}  // namespace veltra
