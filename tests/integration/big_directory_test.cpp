// A directory of 100,000 entries listed through App against the test cluster:
// every entry, in order, with its links judged as in a small directory.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/shell_quote.hpp"
#include "tests/integration/sftp_fixture.hpp"

namespace veltra {
namespace {

using testing::ConnectedApp;
using testing::ScratchDir;

constexpr const char* kHome = "/home/veltra1";

// The script is read from the source tree and sent over the connection, so the cluster needs no
// copy of it.
std::string bigDirectoryScript() {
    std::ifstream in(VELTRA_SOURCE_DIR "/tests/support/make-big-directory.sh");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BigDirectory, ListsEveryEntryInOrder) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    ScratchDir scratch(c, kHome);
    const std::string dir = scratch / "big";
    auto conn = c.appConnection();
    ASSERT_TRUE(conn.ok());
    // With -s the shell reads the script from standard input and takes the quoted directory as its
    // first argument.
    auto made = (*conn)->RunWithInput("sh -s " + quoteShellWord(dir), bigDirectoryScript(), std::chrono::minutes(2));
    ASSERT_TRUE(made.ok()) << made.error().message();

    auto listed = c.app().ListFiles(c.clusterID(), dir);
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    const std::vector<files::FileEntry>& entries = listed->Entries;
    // Stops the test on a wrong count, because the checks below index up to 99999 without looking
    // at the size.
    ASSERT_EQ(entries.size(), 100000u);

    // Directories fill indexes 0 to 9, ahead of every file. A link to a directory counts as one,
    // and the non-ASCII name sorts last.
    const std::vector<std::string> dirs = {"dir-1", "dir-2", "dir-3", "dir-4",       "dir-5",
                                           "dir-6", "dir-7", "dir-8", "link-to-dir", "目录 甲"};
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        EXPECT_EQ(entries[i].Name, dirs[i]) << i;
        EXPECT_TRUE(entries[i].IsDir) << i;
        EXPECT_TRUE(entries[i].CanOpen) << i;
    }
    // Then the files, by lower-cased name: the numbered ones in a row.
    EXPECT_EQ(entries[10].Name, ".hidden");
    EXPECT_EQ(entries[11].Name, "dangling");
    // Ten directories and two files come first, so n = 1 is at index 12 and n = 99983 at 99994,
    // which leaves 99995 to 99999 for the last five.
    for (std::size_t n = 1; n <= 99983; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "file-%06zu", n);
        // ASSERT ends at the first mismatch; a list shifted by one would otherwise fail at nearly
        // every index.
        ASSERT_EQ(entries[11 + n].Name, name);
        ASSERT_FALSE(entries[11 + n].IsDir);
    }
    // Sized-large stands between old-file and sized-small only because case is ignored; by plain
    // bytes its capital would put it before them.
    const std::vector<std::string> last = {"link-out", "old-file", "Sized-large", "sized-small", "空格 名.txt"};
    for (std::size_t i = 0; i < last.size(); ++i) EXPECT_EQ(entries[99995 + i].Name, last[i]);

    struct Expect {
        std::size_t at;
        bool isDir, isSymlink, canOpen;
        std::int64_t size;
    };
    // Index 8 is link-to-dir, 11 dangling, 99995 link-out, 99997 Sized-large and 99999 the name
    // with a space. The two links that lead to no directory must be marked as not openable.
    for (const Expect& e :
         {Expect{8, true, true, true, 5}, Expect{11, false, true, false, 4}, Expect{99995, false, true, false, 4},
          Expect{99997, false, false, true, 200000}, Expect{99999, false, false, true, 3}}) {
        const files::FileEntry& f = entries[e.at];
        EXPECT_EQ(f.IsDir, e.isDir) << f.Name;
        EXPECT_EQ(f.IsSymlink, e.isSymlink) << f.Name;
        EXPECT_EQ(f.CanOpen, e.canOpen) << f.Name;
        EXPECT_EQ(f.Size, e.size) << f.Name;
        EXPECT_EQ(f.Path, dir + "/" + f.Name);
    }
    // Index 99996 is old-file, and 12 below is file-000001.
    EXPECT_EQ(entries[99996].ModifiedAt, 978307200);  // 2001-01-01 00:00 UTC
    EXPECT_EQ(entries[12].ModifiedAt, 1709294400);    // 2024-03-01 12:00 UTC

    // As the page receives it.
    auto answer = c.app().call("ListFiles", nlohmann::json::array({c.clusterID(), dir}));
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ((*answer)["entries"].size(), 100000u);
    EXPECT_EQ((*answer)["entries"][99999]["rawPath"], dir + "/空格 名.txt");
}

}  // namespace
}  // namespace veltra
