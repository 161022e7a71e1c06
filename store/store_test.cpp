#include "store/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.hpp"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

class StoreTest : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv xdg{"XDG_CONFIG_HOME", (home.path() / "cfg").string()};
    fs::path dir() const { return home.path() / "cfg" / "Brackwell"; }
    fs::path file() const { return dir() / "config.json"; }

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
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(store->ListClusters().empty());
}

TEST_F(StoreTest, WritesTheDocumentInItsExactFormAndReadsItBack) {
    auto store = open();
    clusterRecord r{"a1", "集群一", "free", "login.example.org", 2222, "alice", "SHA256:abc", ""};
    ASSERT_TRUE(store->SaveCluster(r).second.ok());
    ASSERT_TRUE(store->SaveLastWorkDir("a1", "/home/alice/run").ok());
    clusterRecord bare{"b2", "bare", "", "", 0, "", "", ""};
    ASSERT_TRUE(store->SaveCluster(bare).second.ok());
    ASSERT_TRUE(store->AddSubmission({"a1", "18", "hello", ".corvane-client/jobs/x", ".corvane-client/jobs/x/o.out", "",
                                      true, "2026-12-15T09:30:00.25+08:00"})
                    .ok());
    ASSERT_TRUE(store->AddSubmission({"a1", "19", "old", "/abs/dir", "", "", false, "2026-12-15T09:31:00Z"}).ok());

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

    auto reopened = open();
    auto clusters = reopened->ListClusters();
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].LastWorkDir, "/home/alice/run");
    EXPECT_EQ(clusters[1].AuthType, "free");  // a record without authType reads as "free"
    EXPECT_EQ(reopened->FindSubmission("a1", "18").value().StdoutPath, ".corvane-client/jobs/x/o.out");
}

TEST_F(StoreTest, SaveReplacesInPlaceOrAppendsWithANewID) {
    auto store = open();
    ASSERT_TRUE(store->SaveCluster({"x", "first", "free", "h1", 22, "u", "", ""}).second.ok());
    ASSERT_TRUE(store->SaveCluster({"y", "second", "free", "h2", 22, "u", "", ""}).second.ok());
    ASSERT_TRUE(store->SaveCluster({"x", "renamed", "free", "h3", 22, "u", "", ""}).second.ok());
    auto [added, written] = store->SaveCluster({"", "third", "free", "h4", 22, "u", "", ""});
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(added.ID.size(), 16u);
    EXPECT_EQ(added.ID.find_first_not_of("0123456789abcdef"), std::string::npos);

    auto clusters = store->ListClusters();
    ASSERT_EQ(clusters.size(), 3u);
    EXPECT_EQ(clusters[0].Name, "renamed");
    EXPECT_EQ(clusters[0].Host, "h3");
    EXPECT_EQ(clusters[1].ID, "y");
    EXPECT_EQ(clusters[2].ID, added.ID);
}

TEST_F(StoreTest, DeleteAndMissingProfiles) {
    auto store = open();
    ASSERT_TRUE(store->SaveCluster({"only", "n", "free", "h", 22, "u", "", ""}).second.ok());
    EXPECT_EQ(store->SaveFingerprint("nope", "SHA256:x").error().message(), "集群配置不存在");
    EXPECT_EQ(store->SaveLastWorkDir("nope", "/d").error().message(), "集群配置不存在");
    EXPECT_EQ(store->DeleteCluster("nope").error().message(), "集群配置不存在或已经被删除");
    EXPECT_FALSE(store->FindCluster("nope"));
    ASSERT_TRUE(store->DeleteCluster("only").ok());
    EXPECT_EQ(readFile(file()), "{\n  \"clusters\": [],\n  \"submissions\": []\n}");
}

TEST_F(StoreTest, FindSubmissionGivesTheNewestMatch) {
    auto store = open();
    ASSERT_TRUE(store->AddSubmission({"c", "7", "first", "d1", "", "", true, "t1"}).ok());
    ASSERT_TRUE(store->AddSubmission({"c", "8", "other", "d2", "", "", true, "t2"}).ok());
    ASSERT_TRUE(store->AddSubmission({"c", "7", "second", "d3", "", "", true, "t3"}).ok());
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
    ASSERT_TRUE(store->SaveFingerprint("k", "SHA256:f").ok());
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

TEST_F(StoreTest, InvalidJSONIsRefusedAndNeverOverwritten) {
    fs::create_directories(dir());
    const std::vector<std::string> damaged = {"{\"clusters\": [", "", std::string(4, '\0'), R"({"clusters": [{"port": "22"}]})",
                                              "[]"};
    for (const std::string& bytes : damaged) {
        writeFile(file(), bytes);
        auto s = NewStore();
        ASSERT_FALSE(s.ok()) << bytes;
        EXPECT_EQ(s.error().message().rfind("读取本地配置失败: ", 0), 0u) << s.error().message();
        EXPECT_EQ(readFile(file()), bytes);
    }
}

TEST_F(StoreTest, AFailedRenameLeavesTheOldFileAndTheNewContentInTheTemporaryFile) {
    {
        auto store = open();
        ASSERT_TRUE(store->SaveCluster({"a", "old", "free", "h", 22, "u", "", ""}).second.ok());
    }
    const std::string before = readFile(file());
    StoreFileOps ops = StoreFileOps::system();
    ops.rename = [](const std::string&, const std::string&) -> Status { return Error("rename: disk full"); };
    auto opened = Store::open(file().string(), ops);
    ASSERT_TRUE(opened.ok());
    auto& store = *opened;

    auto [saved, written] = store->SaveCluster({"a", "new", "free", "h", 22, "u", "", ""});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "rename: disk full");
    EXPECT_EQ(readFile(file()), before);
    EXPECT_NE(readFile(file().string() + ".tmp").find("\"new\""), std::string::npos);
    EXPECT_EQ(store->ListClusters()[0].Name, "new");  // the change stays in memory

    EXPECT_FALSE(store->DeleteCluster("a").ok());
    EXPECT_EQ(store->ListClusters().size(), 1u);  // a failed delete puts the profile back
}

TEST(RandomID, IsSixteenLowerCaseHexDigitsAndVaries) {
    const std::string a = randomID(), b = randomID();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace veltra
