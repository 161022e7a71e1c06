// A full disk under the configuration directory, under a download target and
// under a remote file being saved: what was there stays intact, the user is
// told why, and no temporary file takes the room that is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/file_operations.hpp"
#include "tests/integration/transfer_fixture.hpp"
#include "tests/support/file_contents.hpp"
#include "tests/support/small_tmpfs.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;
using testing::ConnectedApp;
using testing::eventually;
using testing::messageOf;
using testing::ScratchDir;
using testing::SmallTmpfs;
namespace fs = std::filesystem;

constexpr const char* kHome = "/home/veltra1";

#define REQUIRE_MOUNTED(disk)                                                \
    do {                                                                     \
        if (!(disk).unavailable().empty()) {                                 \
            if (testing::cluster::underCI()) FAIL() << (disk).unavailable(); \
            GTEST_SKIP() << (disk).unavailable();                            \
        }                                                                    \
    } while (false)

std::string contentOf(const fs::path& file) { return testing::fileContents(file); }

std::vector<std::string> profileNames(App& app) {
    std::vector<std::string> names;
    for (const ClusterSummary& s : app.ListClusters()) names.push_back(s.Name);
    return names;
}

TEST(FullDisk, TheStoreKeepsItsFileAndSaysWhy) {
    SmallTmpfs disk(256 * 1024);
    REQUIRE_MOUNTED(disk);
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", disk.path().string());
    const fs::path config = disk.path() / "Brackwell" / "config.json";
    testing::RecordingHost host;
    {
        App app;
        app.startup(host);
        ASSERT_TRUE(app.SaveCluster({"", "first", "127.0.0.1", 22, "alice", "", {}}).ok());
        const std::string before = contentOf(config);

        disk.fill("filler");
        EXPECT_EQ(messageOf(app.SaveCluster({"", "second", "127.0.0.1", 22, "bob", "", {}})),
                  "保存本地配置失败: 磁盘空间不足");
        EXPECT_EQ(contentOf(config), before);
        for (const std::string& name : disk.names("Brackwell")) {
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        }

        // With room again saving works; each change starts from the file as
        // it is on disk, so the one refused above stays refused.
        fs::remove(disk.path() / "filler");
        ASSERT_TRUE(app.SaveCluster({"", "third", "127.0.0.1", 22, "carol", "", {}}).ok());
        app.shutdown();
    }
    App reopened;
    reopened.startup(host);
    EXPECT_EQ(profileNames(reopened), (std::vector<std::string>{"first", "third"}));
    reopened.shutdown();
}

TEST(FullDisk, ADownloadBiggerThanTheDiskFailsAndKeepsTheOldFile) {
    VELTRA_REQUIRE_CLUSTER();
    SmallTmpfs disk(1 << 20);
    REQUIRE_MOUNTED(disk);
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    dir.run("head -c 3M /dev/urandom > big.bin && printf small > small.txt");
    std::ofstream(disk.path() / "big.bin") << "old";

    const auto end = testing::finalEvent(c, testing::download(c, dir / "big.bin", disk.path() / "big.bin"), 60s);
    EXPECT_EQ(end["status"], "failed");
    EXPECT_EQ(end["message"], "写入本地文件失败: 磁盘空间不足");
    EXPECT_TRUE(eventually([&] { return disk.names() == std::vector<std::string>{"big.bin"}; }, 10s));
    EXPECT_EQ(contentOf(disk.path() / "big.bin"), "old");

    // The room the failed download took is free again.
    const auto small = testing::finalEvent(c, testing::download(c, dir / "small.txt", disk.path() / "small.txt"));
    EXPECT_EQ(small["status"], "completed") << small["message"];
    EXPECT_EQ(contentOf(disk.path() / "small.txt"), "small");
}

// A save that does not fit leaves the file as it was and takes no room.
TEST(FullDisk, ASaveBiggerThanTheDiskFailsAndKeepsTheOldFile) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    ScratchDir dir(c, kHome);
    dir.run("mkdir disk");
    const std::string ids = c.run("id -u && id -g");
    const std::size_t newline = ids.find('\n');
    ASSERT_NE(newline, std::string::npos) << ids;
    SmallTmpfs disk(1 << 20, dir / "disk", std::stoul(ids.substr(0, newline)), std::stoul(ids.substr(newline + 1)));
    REQUIRE_MOUNTED(disk);
    dir.run("printf 'old\\n' > disk/job.sh && chmod 750 disk/job.sh && touch -d '2020-01-02 03:04:05' disk/job.sh");
    const std::string version = files::modifiedAtText(std::stoll(dir.run("stat -c %Y disk/job.sh")));

    const auto failed = app.WriteRemoteTextFile(c.clusterID(), dir / "disk/job.sh", std::string(2 << 20, 'a'), version);
    EXPECT_EQ(messageOf(failed).rfind("保存文件失败: ", 0), 0u) << messageOf(failed);
    EXPECT_EQ(disk.names(), std::vector<std::string>{"job.sh"});
    EXPECT_EQ(contentOf(disk.path() / "job.sh"), "old\n");

    // The room the failed save took is free again.
    auto saved = app.WriteRemoteTextFile(c.clusterID(), dir / "disk/job.sh", std::string(512 << 10, 'b'), version);
    ASSERT_TRUE(saved.ok()) << messageOf(saved);
    EXPECT_EQ(contentOf(disk.path() / "job.sh"), std::string(512 << 10, 'b'));
    EXPECT_EQ(disk.names(), std::vector<std::string>{"job.sh"});
}

}  // namespace
}  // namespace veltra
