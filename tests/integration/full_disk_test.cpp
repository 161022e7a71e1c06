// A full disk under the configuration directory and under a download target:
// what was there stays intact, the user is told why, and no temporary file
// takes the room that is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace veltra
