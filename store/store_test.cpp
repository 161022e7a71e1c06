/*
 * Exercises the configuration store against a real file system, comparing exact bytes, file modes
 * and error messages. The fixture gives a test its own temporary home and points XDG_CONFIG_HOME
 * into it before a store is opened. Many tests change a store and then read config.json as text or
 * open a second store over it, so that the result cannot come from the first one's memory. Others
 * lay out a damaged or unusual file first and expect the open or the save to be refused.
 * Overlapping saves are tried with two child processes and with two stores in one process.
 */
#include "store/store.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "store/config_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// A file that cannot be opened gives an empty string, just as an empty file does, so tests that
// care whether it exists check that separately.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. The parent directory must exist already, as a failed open goes
// unreported here. The stream closes on return, so the bytes are there for the next step.
void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Keeps just the permission bits. The structure starts zeroed, so a missing path gives 0, which
// matches neither 0700 nor 0600.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

class StoreTest : public ::testing::Test {
protected:
    // Must stay declared before xdg: members are initialised in this order and xdg takes its value
    // from home.path(). Destruction runs the other way round, so xdg goes first.
    TempDir home;
    ScopedEnv xdg{"XDG_CONFIG_HOME", (home.path() / "cfg").string()};
    // The fixture creates neither cfg nor this folder. A test that writes config.json before
    // opening a store has to create them first.
    fs::path dir() const { return home.path() / "cfg" / "Brackwell"; }
    fs::path file() const { return dir() / "config.json"; }

    // Returns null after a failed open. An ASSERT cannot be used in a function that returns a
    // value, so a caller that wants to stop cleanly checks the pointer itself.
    std::unique_ptr<Store> open() {
        auto s = NewStore();
        EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
        return s.ok() ? std::move(s).value() : nullptr;
    }
};

TEST_F(StoreTest, FirstRunCreatesThePrivateDirectoryAndWritesNothing) {
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_TRUE(fs::is_directory(dir()));
    EXPECT_EQ(modeOf(dir()), 0700u);
    // Opening creates the directory but not the file; that appears with the first save.
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(store->ListClusters().empty());
}

TEST_F(StoreTest, WritesTheDocumentInItsExactFormAndReadsItBack) {
    auto store = open();
    // The first eight values follow the order of the keys in the JSON expected below, from id to
    // lastWorkDir.
    clusterRecord r{"a1", "集群一", "free", "login.example.org", 2222, "alice", "SHA256:abc", "", {}, {}};
    ASSERT_TRUE(store->SaveCluster(r).second.ok());
    ASSERT_TRUE(store->SaveLastWorkDir("a1", "/home/alice/run").ok());
    // Empty texts and port 0 are left out when written, so this record comes out with just its id
    // and name.
    clusterRecord bare{"b2", "bare", "", "", 0, "", "", "", {}, {}};
    ASSERT_TRUE(store->SaveCluster(bare).second.ok());
    ASSERT_TRUE(store
                    ->AddSubmission({"a1", "18", "hello", ".corvane-client/jobs/x", ".corvane-client/jobs/x/o.out", "",
                                     true, "2026-12-15T09:30:00.25+08:00"})
                    .ok());
    // The false flag and the empty paths are omitted as well, which leaves five keys for this
    // submission against seven for the one before.
    ASSERT_TRUE(store->AddSubmission({"a1", "19", "old", "/abs/dir", "", "", false, "2026-12-15T09:31:00Z"}).ok());

    // Compares every byte: key order, two-space indentation, Chinese text left unescaped, and no
    // line break after the last brace.
    EXPECT_EQ(readFile(file()), R"({
  "clusters": [
    {
      "id": "a1",
      "name": "集群一",
      "authType": "free",
      "host": "login.example.org",
      "port": 2222,
      "username": "alice",
      "fingerprint": "SHA256:abc",
      "lastWorkDir": "/home/alice/run"
    },
    {
      "id": "b2",
      "name": "bare"
    }
  ],
  "submissions": [
    {
      "clusterId": "a1",
      "jobId": "18",
      "jobName": "hello",
      "remoteDir": ".corvane-client/jobs/x",
      "stdoutPath": ".corvane-client/jobs/x/o.out",
      "pathsRelativeToHome": true,
      "createdAt": "2026-12-15T09:30:00.25+08:00"
    },
    {
      "clusterId": "a1",
      "jobId": "19",
      "jobName": "old",
      "remoteDir": "/abs/dir",
      "createdAt": "2026-12-15T09:31:00Z"
    }
  ]
})");
    EXPECT_EQ(modeOf(file()), 0600u);

    // A second store has to load the file, which shows that the values were saved and not just
    // remembered.
    auto reopened = open();
    auto clusters = reopened->ListClusters();
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].LastWorkDir, "/home/alice/run");
    EXPECT_EQ(clusters[1].AuthType, "free");  // a record without authType reads as "free"
    EXPECT_EQ(reopened->FindSubmission("a1", "18").value().StdoutPath, ".corvane-client/jobs/x/o.out");
}

TEST_F(StoreTest, SaveReplacesInPlaceOrAppendsWithANewID) {
    auto store = open();
    ASSERT_TRUE(store->SaveCluster({"x", "first", "free", "h1", 22, "u", "", "", {}, {}}).second.ok());
    ASSERT_TRUE(store->SaveCluster({"y", "second", "free", "h2", 22, "u", "", "", {}, {}}).second.ok());
    // Saves an existing ID again, which should change that record where it stands and add no
    // entry.
    ASSERT_TRUE(store->SaveCluster({"x", "renamed", "free", "h3", 22, "u", "", "", {}, {}}).second.ok());
    // An empty ID asks the store to choose one. The record it returns carries the new ID, which
    // the caller needs for later calls.
    auto [added, written] = store->SaveCluster({"", "third", "free", "h4", 22, "u", "", "", {}, {}});
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(added.ID.size(), 16u);
    EXPECT_EQ(added.ID.find_first_not_of("0123456789abcdef"), std::string::npos);

    auto clusters = store->ListClusters();
    // Four saves leave three records, because the two saves of "x" share one. It also keeps index
    // 0 with the new host h3, so an update does not move a profile to the end.
    ASSERT_EQ(clusters.size(), 3u);
    EXPECT_EQ(clusters[0].Name, "renamed");
    EXPECT_EQ(clusters[0].Host, "h3");
    EXPECT_EQ(clusters[1].ID, "y");
    EXPECT_EQ(clusters[2].ID, added.ID);
}

TEST_F(StoreTest, DeleteAndMissingProfiles) {
    auto store = open();
    ASSERT_TRUE(store->SaveCluster({"only", "n", "free", "h", 22, "u", "", "", {}, {}}).second.ok());
    // Updates of an unknown ID share one message, while a delete has its own that also allows for
    // the profile being gone already.
    EXPECT_EQ(store->SaveFingerprint("nope", "SHA256:x").error().message(), "集群配置不存在");
    EXPECT_EQ(store->SaveLastWorkDir("nope", "/d").error().message(), "集群配置不存在");
    EXPECT_EQ(store->DeleteCluster("nope").error().message(), "集群配置不存在或已经被删除");
    EXPECT_FALSE(store->FindCluster("nope"));
    ASSERT_TRUE(store->DeleteCluster("only").ok());
    // With the last profile gone, both lists are still written, as empty arrays.
    EXPECT_EQ(readFile(file()), "{\n  \"clusters\": [],\n  \"submissions\": []\n}");
}

TEST_F(StoreTest, FindSubmissionGivesTheNewestMatch) {
    auto store = open();
    ASSERT_TRUE(store->AddSubmission({"c", "7", "first", "d1", "", "", true, "t1"}).ok());
    ASSERT_TRUE(store->AddSubmission({"c", "8", "other", "d2", "", "", true, "t2"}).ok());
    ASSERT_TRUE(store->AddSubmission({"c", "7", "second", "d3", "", "", true, "t3"}).ok());
    // Added last with the same job ID but another cluster. A lookup that compared job IDs alone
    // would return "elsewhere" instead of "second".
    ASSERT_TRUE(store->AddSubmission({"d", "7", "elsewhere", "d4", "", "", true, "t4"}).ok());
    EXPECT_EQ(store->FindSubmission("c", "7").value().JobName, "second");
    EXPECT_FALSE(store->FindSubmission("c", "9"));
}

TEST_F(StoreTest, UnknownKeysAreDroppedAndNullListsReadAsEmpty) {
    fs::create_directories(dir());
    writeFile(file(), R"({"extra": 1, "clusters": [{"id": "k", "name": "n", "color": "red", "port": 22}],
                         "submissions": null})");
    auto store = open();
    ASSERT_TRUE(store);
    // Any successful change rewrites the whole file, which is when the unknown keys disappear from
    // it.
    ASSERT_TRUE(store->SaveFingerprint("k", "SHA256:f").ok());
    // The stored record had no authType and still has none: the "free" that a reader sees is not
    // written back.
    EXPECT_EQ(readFile(file()), R"({
  "clusters": [
    {
      "id": "k",
      "name": "n",
      "port": 22,
      "fingerprint": "SHA256:f"
    }
  ],
  "submissions": []
})");
}

TEST_F(StoreTest, JumpHostFingerprintsAreAddedAndAStoredOneIsKept) {
    fs::create_directories(dir());
    writeFile(file(), R"({"clusters": [{"id": "k", "name": "n"}]})");
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->SaveJumpFingerprints("k", {{"gw:22", "SHA256:a"}}).ok());
    // Mixes a host already known with a new one. The call succeeds, the differing value for gw:22
    // is ignored and [::1]:2222 is added.
    ASSERT_TRUE(store->SaveJumpFingerprints("k", {{"gw:22", "SHA256:changed"}, {"[::1]:2222", "SHA256:b"}}).ok());
    // Hosts are written in byte order, where "[" comes before "g", and not in the order they were
    // added.
    EXPECT_EQ(readFile(file()), R"({
  "clusters": [
    {
      "id": "k",
      "name": "n",
      "jumpFingerprints": {
        "[::1]:2222": "SHA256:b",
        "gw:22": "SHA256:a"
      }
    }
  ],
  "submissions": []
})");
    const std::map<std::string, std::string> stored{{"[::1]:2222", "SHA256:b"}, {"gw:22", "SHA256:a"}};
    EXPECT_EQ(open()->FindCluster("k")->JumpFingerprints, stored);
    EXPECT_EQ(store->SaveJumpFingerprints("nope", stored).error().message(), "集群配置不存在");
}

// What is wrong with a damaged file is said in the user's words, with the
// file's path, and the file is left as it is.
TEST_F(StoreTest, InvalidJSONIsRefusedInTheUsersWordsAndNeverOverwritten) {
    fs::create_directories(dir());
    struct Case {
        std::string bytes;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"{\"clusters\": [", "不是有效的 JSON（第 1 行第 15 列）"},
        {"", "不是有效的 JSON（第 1 行第 1 列）"},
        {std::string(4, '\0'), "不是有效的 JSON（第 1 行第 1 列）"},
        {"{\n  \"clusters\": [],\n  oops\n}", "不是有效的 JSON（第 3 行第 3 列）"},
        {"[]", "内容无效：应为 JSON 对象"},
        {R"({"clusters": {}})", "字段 clusters 无效：应为列表"},
        {R"({"clusters": [{"id": "a"}, 7]})", "clusters 第 2 项无效：应为对象"},
        {R"({"clusters": [{"port": "22"}]})", "clusters 第 1 项的字段 port 无效：应为整数"},
        {R"({"submissions": [{"jobId": 18}]})", "submissions 第 1 项的字段 jobId 无效：应为文本"},
        {R"({"clusters": [{"jumpFingerprints": ["SHA256:x"]}]})",
         "clusters 第 1 项的字段 jumpFingerprints 无效：应为主机到指纹的对象"},
        {R"({"clusters": [{"jumpFingerprints": {"gw:22": 1}}]})",
         "clusters 第 1 项的字段 jumpFingerprints 无效：应为主机到指纹的对象"},
    };
    for (const Case& c : cases) {
        // Each case overwrites the file of the one before, so the cases do not depend on their
        // order.
        writeFile(file(), c.bytes);
        auto s = NewStore();
        ASSERT_FALSE(s.ok()) << c.bytes;
        EXPECT_EQ(s.error().message(), "读取本地配置失败: " + file().string() + ": " + c.why);
        // Read again after the refusal, since an open that "repaired" the file would destroy what
        // the user might still rescue.
        EXPECT_EQ(readFile(file()), c.bytes);
    }
}

// Failures of the file system name the file and say why in Chinese, never
// in the system's English.
TEST_F(StoreTest, FileSystemFailuresAreInTheUsersWords) {
    const fs::path base = home.path() / "cfg";
    struct Case {
        const char* what;
        std::function<void()> make;
        bool failsToOpen;  // else the save fails
        std::string message;
    };
    // Each make function builds its layout from nothing under the configuration home. The last
    // case opens normally, as the lock file matters only once something is saved.
    const std::vector<Case> cases = {
        {"the configuration home is a file", [&] { writeFile(base, "x"); }, true,
         "创建本地配置目录失败: " + dir().string() + ": 路径中有一段不是文件夹"},
        {"Brackwell is a file",
         [&] {
             fs::create_directories(base);
             writeFile(dir(), "x");
         },
         true, "创建本地配置目录失败: " + dir().string() + ": 路径中有一段不是文件夹"},
        {"config.json links to itself",
         [&] {
             fs::create_directories(dir());
             fs::create_symlink(file(), file());
         },
         true, "读取本地配置失败: " + file().string() + ": 符号链接层数过多或形成了循环"},
        {"the lock file is a directory", [&] { fs::create_directories(dir() / "config.json.lock"); }, false,
         "保存本地配置失败: " + file().string() + ".lock: 这是一个文件夹"},
    };
    for (const Case& c : cases) {
        // The cases put different kinds of entry at the same paths, and base itself may be a plain
        // file. remove_all copes with a file, a tree or nothing at all.
        fs::remove_all(base);
        c.make();
        auto opened = NewStore();
        if (c.failsToOpen) {
            ASSERT_FALSE(opened.ok()) << c.what;
            EXPECT_EQ(opened.error().message(), c.message) << c.what;
            // There is no store to save with after a refused open.
            continue;
        }
        ASSERT_TRUE(opened.ok()) << c.what << ": " << opened.error().message();
        EXPECT_EQ((*opened)->SaveCluster({"", "n", "free", "h", 22, "u", "", "", {}, {}}).second.error().message(),
                  c.message)
            << c.what;
    }

    // Overrides the fixture's absolute value until the end of the test. A relative path would
    // depend on the directory the program was started from.
    ScopedEnv relative{"XDG_CONFIG_HOME", "cfg"};
    EXPECT_EQ(NewStore().error().message(), "找不到本地配置目录: 环境变量 XDG_CONFIG_HOME 应为绝对路径，而不是 cfg");
}

// The file is written indented and read only up to a limit: a change whose
// file would exceed the limit is refused, so a save never leaves a file that
// the next start refuses to read.
TEST_F(StoreTest, AChangeThatWouldOutgrowTheReadLimitIsRefusedAndTheFileKept) {
    // Passed to Store::open in place of the default limit, so that a few kilobytes are enough to
    // reach it.
    constexpr std::size_t kLimit = 8192;
    fs::create_directories(dir());
    // Compact, as another program may have written it: within the limit now,
    // over it once written indented.
    nlohmann::json compact = {{"clusters", {{{"id", "kept"}, {"name", "保留"}}}},
                              {"submissions", nlohmann::json::array()}};
    // Stops at 7992 bytes or a little more. One entry adds 98 bytes with its comma, so the compact
    // text ends at 8089 at the most and can still be opened under the limit of 8192.
    while (compact.dump().size() < kLimit - 200) {
        compact["submissions"].push_back({{"clusterId", "kept"},
                                          {"jobId", "1"},
                                          {"jobName", "j"},
                                          {"remoteDir", "d"},
                                          {"createdAt", "2026-12-15T09:30:00Z"}});
    }
    writeFile(file(), compact.dump());
    const std::string before = readFile(file());
    auto opened = Store::open(file().string(), StoreFileOps::system(), kLimit);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    auto& store = *opened;

    const std::string refused =
        "保存本地配置失败: 保存后的配置文件将超过 8192 字节 的上限，未保存；" + file().string() + " 保持原样";
    // Turns an unexpected success into a text that cannot equal the message, so error() is not
    // called on a status that has none.
    auto why = [](const Status& s) { return s.ok() ? std::string("(written)") : s.error().message(); };
    EXPECT_EQ(why(store->SaveCluster({"", "new", "free", "h", 22, "u", "", "", {}, {}}).second), refused);
    EXPECT_EQ(why(store->SaveFingerprint("kept", "SHA256:x")), refused);
    EXPECT_EQ(why(store->AddSubmission({"kept", "2", "j", "d", "", "", true, "t"})), refused);
    // Even a delete is refused here. It drops one small profile, while the indentation of the many
    // submissions adds far more than that.
    EXPECT_EQ(why(store->DeleteCluster("kept")), refused);
    EXPECT_EQ(readFile(file()), before);
    // The refusal must not leave a half-finished temporary file beside the kept one either.
    for (const auto& entry : fs::directory_iterator(dir())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    auto reopened = Store::open(file().string(), StoreFileOps::system(), kLimit);
    ASSERT_TRUE(reopened.ok()) << reopened.error().message();
    EXPECT_EQ((*reopened)->ListClusters().at(0).ID, "kept");

    // A file of exactly the limit is written and read back; one byte more is not written.
    const clusterRecord record{"r", "n", "free", "h", 22, "u", "", "", {}, {}};
    // Encodes the state that the save below should produce, one record and no submissions. The
    // record has an ID of its own, so no generated one can change the length.
    const std::size_t exact = encodeLocalState(localState{{record}, {}}).size();
    for (const std::size_t limit : {exact, exact - 1}) {
        // Each round starts without a file. The large one left from above would itself be refused
        // under this much smaller limit.
        fs::remove(file());
        auto sized = Store::open(file().string(), StoreFileOps::system(), limit);
        ASSERT_TRUE(sized.ok());
        const bool fits = limit == exact;
        EXPECT_EQ((*sized)->SaveCluster(record).second.ok(), fits) << limit;
        EXPECT_EQ(fs::exists(file()), fits) << limit;
        if (fits) {
            // Reading has to accept the same boundary as writing, or a save that succeeded would
            // lock the user out at the next start.
            EXPECT_TRUE(Store::open(file().string(), StoreFileOps::system(), limit).ok()) << limit;
        }
    }
}

TEST_F(StoreTest, AFailedRenameLeavesTheOldFileAndTheNewContentInTheTemporaryFile) {
    {
        auto store = open();
        ASSERT_TRUE(store->SaveCluster({"a", "old", "free", "h", 22, "u", "", "", {}, {}}).second.ok());
    }
    const std::string before = readFile(file());
    StoreFileOps ops = StoreFileOps::system();
    // Replaces the rename alone; the other operations stay real. The new content therefore reaches
    // the temporary file and the save fails at the last step.
    ops.rename = [](const std::string&, const std::string&) -> Status { return Error("rename: disk full"); };
    auto opened = Store::open(file().string(), ops);
    ASSERT_TRUE(opened.ok());
    auto& store = *opened;

    auto [saved, written] = store->SaveCluster({"a", "new", "free", "h", 22, "u", "", "", {}, {}});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "rename: disk full");
    EXPECT_EQ(readFile(file()), before);
    // The path is computed again here and has to be the one the store used. Finding the new name
    // there shows that the content was written before the rename was tried.
    EXPECT_NE(readFile(temporaryPathOf(file().string())).find("\"new\""), std::string::npos);
    EXPECT_EQ(store->ListClusters()[0].Name, "new");  // the change stays in memory

    EXPECT_FALSE(store->DeleteCluster("a").ok());
    EXPECT_EQ(store->ListClusters().size(), 1u);  // a failed delete puts the profile back
}

// A process of store_save_clusters with pipes to its standard input and output.
class SaverProcess {
public:
    // The arrays are named from the child's side: it reads in[0] as standard input and writes
    // out[1] as standard output, while the test keeps in[1] and out[0].
    SaverProcess(int count, const std::string& name) {
        int in[2];
        int out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Without these two actions the child would also inherit the test's ends of its own pipes.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string countText = std::to_string(count);
        // posix_spawn wants pointers to non-const characters and a null pointer at the end. The
        // strings need to live only until the call returns.
        char* argv[] = {const_cast<char*>(STORE_SAVE_CLUSTERS), countText.data(), const_cast<char*>(name.c_str()),
                        nullptr};
        EXPECT_EQ(posix_spawn(&pid_, STORE_SAVE_CLUSTERS, &actions, nullptr, argv, environ), 0);
        // The test then closes its copies of the child's ends. If it kept out[1], reading the
        // output would not reach end of file after the child had exited.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = ::fdopen(out[0], "r");
    }
    // Closes the child's input before waiting, since a child still waiting for a line would
    // otherwise keep waitpid from returning. The checks skip what go() and finish() have already
    // closed or reaped.
    ~SaverProcess() {
        if (toChild_ >= 0) ::close(toChild_);
        if (fromChild_ != nullptr) std::fclose(fromChild_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    // Gives the line without its line break. End of file and a blank line both give an empty
    // string, and a line over 4095 bytes would arrive in pieces.
    std::string readLine() {
        char line[4096];
        if (std::fgets(line, sizeof line, fromChild_) == nullptr) return {};
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    void go() {
        EXPECT_EQ(::write(toChild_, "go\n", 3), 3);
        ::close(toChild_);
        // Marks the descriptor as closed. Its number may be reused by then, so a second close in
        // the destructor could hit another file.
        toChild_ = -1;
    }
    // The lines printed until the process ended, and its exit status.
    std::pair<std::vector<std::string>, int> finish() {
        std::vector<std::string> lines;
        // Reads everything before waiting: a child blocked on a full pipe would not exit, and both
        // sides would then wait for each other. A blank line would end the loop early.
        for (std::string l = readLine(); !l.empty(); l = readLine()) lines.push_back(l);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Tells the destructor that the process has been reaped already.
        pid_ = -1;
        return {lines, status};
    }

private:
    // Negative and null values mean that there is nothing to wait for or close, which the
    // destructor relies on.
    pid_t pid_ = -1;
    int toChild_ = -1;
    FILE* fromChild_ = nullptr;
};

TEST_F(StoreTest, TwoProcessesSavingAtOnceLoseNoProfile) {
    fs::create_directories(dir());
    SaverProcess first(60, "first");
    SaverProcess second(60, "second");
    // Both children must be up before either is told to start. Otherwise the first could finish
    // its saves while the second was still loading, and nothing would overlap.
    ASSERT_EQ(first.readLine(), "ready");
    ASSERT_EQ(second.readLine(), "ready");
    first.go();
    second.go();

    std::set<std::string> answeredSuccess;
    for (SaverProcess* p : {&first, &second}) {
        auto [lines, status] = p->finish();
        // This is the raw value from waitpid; zero means a normal exit with code 0, not a signal.
        EXPECT_EQ(status, 0);
        EXPECT_EQ(lines.size(), 60u);
        for (const std::string& line : lines) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. Dropping those three characters leaves the ID.
            EXPECT_EQ(line.rfind("ok ", 0), 0u) << line;
            answeredSuccess.insert(line.substr(3));
        }
    }
    // Two times 60 saves. The IDs are collected in a set, so one handed out twice would lower the
    // count.
    EXPECT_EQ(answeredSuccess.size(), 120u);
    auto store = open();
    std::set<std::string> stored;
    for (const clusterRecord& c : store->ListClusters()) stored.insert(c.ID);
    // Equality works in both directions: no save reported as done is missing from the file, and no
    // profile is there that was not reported.
    EXPECT_EQ(stored, answeredSuccess);
    // Each process writes a temporary file of its own and leaves none behind.
    for (const auto& entry : fs::directory_iterator(dir())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

TEST_F(StoreTest, AChangeStartsFromWhatAnotherProcessWroteMeanwhile) {
    auto mine = open();
    // Both stores are opened before anything is written, so both begin with an empty state in
    // memory.
    auto theirs = open();
    ASSERT_TRUE(theirs->SaveCluster({"t", "theirs", "free", "h", 22, "u", "", "", {}, {}}).second.ok());
    // Had this save started from its empty memory, it would have written "m" alone and dropped
    // "t". It loads the file first, so the list becomes "t", then "m".
    ASSERT_TRUE(mine->SaveCluster({"m", "mine", "free", "h", 22, "u", "", "", {}, {}}).second.ok());
    ASSERT_TRUE(theirs->AddSubmission({"t", "5", "job", "d", "", "", true, "t1"}).ok());
    ASSERT_TRUE(mine->SaveFingerprint("t", "SHA256:x").ok());  // a profile only the other one saved
    auto reopened = open();
    const auto clusters = reopened->ListClusters();
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].Fingerprint, "SHA256:x");
    EXPECT_EQ(clusters[1].Name, "mine");
    // The submission was written before the last fingerprint change by the other store, and has to
    // survive it.
    EXPECT_TRUE(reopened->FindSubmission("t", "5"));
}

// What the file is (after following links) decides whether it is read at all:
// a FIFO or a device must neither block start-up nor fill the memory.
TEST_F(StoreTest, OnlyARegularFileWithinTheSizeLimitIsRead) {
    fs::create_directories(dir());
    const std::string path = file().string();
    // Lies outside the configuration directory, as when a user keeps such files in one place and
    // links to them.
    const fs::path elsewhere = home.path() / "dotfiles";
    fs::create_directories(elsewhere);
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string message;  // empty: opens
    };
    const std::vector<Case> cases = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "读取本地配置失败: " + path + ": 不是普通文件"},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); },
         "读取本地配置失败: " + path + ": 不是普通文件"},
        {"a directory", [&] { fs::create_directory(path); }, "读取本地配置失败: " + path + ": 不是普通文件"},
        {"a file over 64 MiB",
         [&] {
             writeFile(path, "{}");
             // Extends the two bytes to one byte over the limit without writing the content out,
             // which keeps the case quick.
             fs::resize_file(path, kMaxConfigBytes + 1);
         },
         "读取本地配置失败: " + path + ": 超过 64 MiB"},
        {"a link to a regular file",
         [&] {
             writeFile(elsewhere / "config.json", R"({"clusters": [{"id": "l", "name": "linked"}]})");
             fs::create_symlink(elsewhere / "config.json", path);
         },
         ""},
    };
    for (const Case& c : cases) {
        // Removes the entry itself, whatever its kind. For a link, the target stays untouched.
        fs::remove_all(path);
        c.make();
        const auto started = std::chrono::steady_clock::now();
        auto opened = NewStore();
        // Catches a slow refusal, such as one that comes after reading much of an endless device.
        // An open that blocked on the FIFO would show as a hang, as this line would not be
        // reached.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.what;
        if (c.message.empty()) {
            ASSERT_TRUE(opened.ok()) << c.what << ": " << opened.error().message();
            EXPECT_EQ((*opened)->ListClusters().at(0).Name, "linked");
        } else {
            ASSERT_FALSE(opened.ok()) << c.what;
            EXPECT_EQ(opened.error().message(), c.message) << c.what;
        }
    }
}

}  // namespace
}  // namespace veltra
