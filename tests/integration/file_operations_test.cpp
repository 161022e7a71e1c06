// The file browser's operations through App against the test cluster.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/random_id.hpp"
#include "tests/integration/sftp_fixture.hpp"

namespace veltra {
namespace {

using testing::ConnectedApp;
using testing::messageOf;
using testing::ScratchDir;

// Works in a scratch directory inside the test user's home, prepares files and links there through
// the shell, calls App's file operations and then looks at the result through the shell again. The
// common rule under test is that operations stay inside the home: a path or a link that leads out
// of it is refused, while a link itself can be deleted or moved without touching its target.
// Failures are compared by their full message, since that is what the page shows.
constexpr const char* kHome = "/home/veltra1";

// The pointer leads into the given result, so it is valid only as long as that result is. A
// missing name gives nullptr.
const files::FileEntry* entryNamed(const files::FileListResult& r, const std::string& name) {
    for (const auto& e : r.Entries) {
        if (e.Name == name) return &e;
    }
    return nullptr;
}

std::vector<std::string> namesOf(const files::FileListResult& r) {
    std::vector<std::string> names;
    for (const auto& e : r.Entries) names.push_back(e.Name);
    return names;
}

TEST(FileOperations, ListingWithLinksInsideAndOutside) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    ScratchDir dir(c, kHome);
    // Sets up each kind of link: to a directory in the home, to a directory and a file outside it,
    // and to nothing. The mixed upper and lower case names are there for the sort order.
    dir.run(
        "mkdir docs Zeta empty && printf 12345 > b.txt && touch A.txt .hidden && chmod 640 A.txt && "
        "ln -s docs in-link && ln -s /etc out-link && ln -s gone dangling && ln -s /etc/hostname out-file");

    auto r = app.ListFiles(c.clusterID(), dir.path());
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->Home, kHome);
    EXPECT_EQ(r->Path, dir.path());
    EXPECT_EQ(r->Parent, kHome);
    // Directories come first, and a link to a directory in the home counts as one. Links that lead
    // outside or nowhere are sorted among the files. Case is ignored in both groups, so "Zeta"
    // follows "in-link" and "A.txt" stands before "b.txt".
    EXPECT_EQ(namesOf(*r), (std::vector<std::string>{"docs", "empty", "in-link", "Zeta", ".hidden", "A.txt", "b.txt",
                                                     "dangling", "out-file", "out-link"}));
    struct Expect {
        const char* name;
        bool isDir, isSymlink, canOpen;
    };
    // /etc is a directory, yet out-link is reported neither as one nor as something to open,
    // because it lies outside the home. It looks the same as the dangling link.
    for (const Expect& e : {Expect{"docs", true, false, true}, Expect{"in-link", true, true, true},
                            Expect{"out-link", false, true, false}, Expect{"out-file", false, true, false},
                            Expect{"dangling", false, true, false}, Expect{"b.txt", false, false, true}}) {
        const files::FileEntry* f = entryNamed(*r, e.name);
        ASSERT_NE(f, nullptr) << e.name;
        EXPECT_EQ(f->IsDir, e.isDir) << e.name;
        EXPECT_EQ(f->IsSymlink, e.isSymlink) << e.name;
        EXPECT_EQ(f->CanOpen, e.canOpen) << e.name;
        EXPECT_EQ(f->Path, dir / e.name);
    }
    EXPECT_EQ(entryNamed(*r, "b.txt")->Size, 5);
    EXPECT_EQ(entryNamed(*r, "A.txt")->Mode, "-rw-r-----");
    EXPECT_EQ(entryNamed(*r, "docs")->Mode.substr(0, 1), "d");
    EXPECT_EQ(entryNamed(*r, "out-link")->Mode, "Lrwxrwxrwx");
    EXPECT_EQ(entryNamed(*r, "out-link")->Size, 4);  // the link's own size: "/etc"
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // Two minutes leave room for the time the test takes and for a small difference between the
    // clocks.
    EXPECT_NEAR(static_cast<double>(entryNamed(*r, "b.txt")->ModifiedAt), static_cast<double>(now), 120.0);

    // A link into the home lists as its target's real path; one out of it is refused.
    auto viaLink = app.ListFiles(c.clusterID(), dir / "in-link");
    ASSERT_TRUE(viaLink.ok()) << viaLink.error().message();
    EXPECT_EQ(viaLink->Path, dir / "docs");
    EXPECT_EQ(messageOf(app.ListFiles(c.clusterID(), dir / "out-link")), "该软链接指向用户目录之外，已阻止访问");

    auto empty = app.ListFiles(c.clusterID(), dir / "empty");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->Entries.empty());
    // An empty directory must still give a JSON array, so that the page can loop over it without a
    // special case.
    EXPECT_TRUE(files::toJSON(*empty)["entries"].is_array());

    // A blank path means the home. It has no parent to offer, because listing stops there.
    auto home = app.ListFiles(c.clusterID(), "  ");
    ASSERT_TRUE(home.ok());
    EXPECT_EQ(home->Path, kHome);
    EXPECT_EQ(home->Parent, "");
    // Cuts the home and the slash after it, 13 + 1 characters, which leaves the scratch
    // directory's own name.
    EXPECT_NE(entryNamed(*home, dir.path().substr(std::string(kHome).size() + 1)), nullptr);

    EXPECT_EQ(messageOf(app.ListFiles(c.clusterID(), dir / "b.txt")), "选择的路径不是目录");
    EXPECT_EQ(messageOf(app.ListFiles(c.clusterID(), "/etc")), "文件管理仅允许访问用户目录");
    // rfind with position 0 tests only the start of the message, since the reason after the colon
    // comes from further down.
    EXPECT_EQ(messageOf(app.ListFiles(c.clusterID(), dir / "nothing")).rfind("路径不存在或无法访问: ", 0), 0u);

    // Through the operation table, as the page calls it.
    auto answer = app.call("ListFiles", nlohmann::json::array({c.clusterID(), dir.path()}));
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ((*answer)["entries"][0]["name"], "docs");
}

TEST(FileOperations, CreatingDirectories) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    ScratchDir dir(c, kHome);
    dir.run("ln -s /tmp out-link");

    EXPECT_TRUE(app.CreateDirectory(c.clusterID(), dir.path(), "  new dir \t").ok());
    // A backslash is an ordinary character in a name on the server, so it is kept and does not
    // separate directories.
    EXPECT_TRUE(app.CreateDirectory(c.clusterID(), dir.path(), "a\\b").ok());
    EXPECT_EQ(dir.run("test -d 'new dir' && test -d 'a\\b' && stat -c %a 'new dir'"), "755");  // umask 022
    // The name without blanks already exists, which also shows that the first call trimmed its
    // name.
    EXPECT_EQ(messageOf(app.CreateDirectory(c.clusterID(), dir.path(), "new dir")),
              "创建目录失败: 服务器未能完成操作");  // it exists
    EXPECT_EQ(messageOf(app.CreateDirectory(c.clusterID(), dir / "out-link", "x")),
              "该软链接指向用户目录之外，已阻止访问");
    EXPECT_EQ(
        messageOf(app.CreateDirectory(c.clusterID(), dir / "nothing/deeper", "x")).rfind("路径不存在或无法访问: ", 0),
        0u);
    // Names are checked before anything else, even without a connection.
    for (const std::string name : {"", " ", ".", "..", "a/b"}) {
        // An unknown cluster gets the same message, so the name is checked before the connection
        // is looked up.
        EXPECT_EQ(messageOf(app.CreateDirectory("nowhere", kHome, name)), "目录名称无效") << name;
        EXPECT_EQ(messageOf(app.CreateDirectory(c.clusterID(), dir.path(), name)), "目录名称无效") << name;
    }
    // The length is given because the literal would otherwise end at the zero byte and pass as the
    // valid name "a".
    EXPECT_EQ(messageOf(app.CreateDirectory(c.clusterID(), dir.path(), std::string("a\0b", 3))), "目录名称无效");
    EXPECT_EQ(messageOf(app.CreateDirectory("nowhere", kHome, "ok")), "请先连接集群");
}

TEST(FileOperations, DeletingNeverFollowsLinks) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    ScratchDir dir(c, kHome);
    // Lies outside the home, and the random part keeps it apart from the directories of other
    // runs.
    const std::string outside = "/tmp/veltra-outside-" + randomID().substr(0, 8);
    ASSERT_EQ(c.run("mkdir " + outside + " && echo keep > " + outside + "/precious && echo ok"), "ok");
    dir.run("mkdir -p tree/sub/deeper && touch tree/a tree/sub/b tree/sub/deeper/c && ln -s " + outside +
            " tree/sub/outside-dir && ln -s " + outside + "/precious lone-link");

    // The tree holds a link to the outside directory. Deleting has to remove that link as an entry
    // and must not step into it, or the file "precious" would be lost.
    EXPECT_TRUE(app.DeleteRemoteEntry(c.clusterID(), dir / "tree").ok());
    EXPECT_EQ(dir.run("test -e tree || echo gone"), "gone");
    EXPECT_EQ(c.run("cat " + outside + "/precious"), "keep");

    // A link to a file outside: only the link goes.
    EXPECT_TRUE(app.DeleteRemoteEntry(c.clusterID(), dir / "lone-link").ok());
    EXPECT_EQ(dir.run("test -L lone-link || echo gone"), "gone");
    EXPECT_EQ(c.run("cat " + outside + "/precious"), "keep");
    c.run("rm -rf " + outside);

    // The path "." is resolved before the check, so it is refused as the home just like the full
    // path.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "请选择要操作的文件或文件夹"},
        {".", "不能操作用户目录本身"},
        {kHome, "不能操作用户目录本身"},
        {"/etc/hostname", "文件操作仅允许在用户目录中进行"},
        {dir / "nothing", "文件或文件夹不存在: 文件或文件夹不存在"},
    };
    for (const auto& [path, message] : refused) {
        EXPECT_EQ(messageOf(app.DeleteRemoteEntry(c.clusterID(), path)), message) << path;
    }

    // A failure part-way reports the first error and keeps what was removed.
    dir.run("mkdir -p part/locked && touch part/locked/x part/z && chmod 500 part/locked");
    // Mode 500 lets the user list the directory but not remove anything from it, so the deletion
    // fails at "x", below the folder that was asked for.
    auto failed = app.DeleteRemoteEntry(c.clusterID(), dir / "part");
    EXPECT_EQ(messageOf(failed), "永久删除失败: 没有权限");
    EXPECT_EQ(dir.run("ls part/locked"), "x");
}

TEST(FileOperations, MovingNeverOverwrites) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    ScratchDir dir(c, kHome);
    dir.run(
        "mkdir -p src/sub dst other && echo one > src/f && echo two > dst/f && echo three > g && "
        "ln -s /etc link-out && ln -s /etc dst/link-out");

    // The last argument is the folder to move into, not a new name. The answer is the entry's new
    // path.
    auto moved = app.MoveRemoteEntry(c.clusterID(), dir / "src/f", dir / "other");
    ASSERT_TRUE(moved.ok()) << moved.error().message();
    EXPECT_EQ(*moved, dir / "other/f");
    EXPECT_EQ(dir.run("cat other/f"), "one");

    // An existing link in the target also counts as taken, although what it points to lies outside
    // the home. A folder cannot go into itself or below, since it would then hold itself.
    const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
        {dir / "other/f", dir / "dst", "目标目录中已存在同名文件或文件夹，客户端不会覆盖"},
        {dir / "link-out", dir / "dst", "目标目录中已存在同名文件或文件夹，客户端不会覆盖"},
        {dir / "src", dir / "src", "不能将文件夹移动到它自身或它的子目录中"},
        {dir / "src", dir / "src/sub", "不能将文件夹移动到它自身或它的子目录中"},
        {dir / "g", dir.path(), "文件或文件夹已经位于所选目标目录"},
        {dir / "g", dir / "other/f", "移动目标必须是用户目录中的文件夹"},
        {dir / "g", "/tmp", "文件管理仅允许访问用户目录"},
        {dir / "g", dir / "link-out", "该软链接指向用户目录之外，已阻止访问"},
        {kHome, dir / "dst", "不能操作用户目录本身"},
    };
    for (const auto& [source, target, message] : refused) {
        EXPECT_EQ(messageOf(app.MoveRemoteEntry(c.clusterID(), source, target)), message) << source << " -> " << target;
    }
    // Neither side of the refused move has changed: dst/f still holds "two" and other/f still
    // holds "one".
    EXPECT_EQ(dir.run("cat dst/f other/f"), "two\none");

    // A link moves as the link itself.
    auto link = app.MoveRemoteEntry(c.clusterID(), dir / "link-out", dir / "other");
    ASSERT_TRUE(link.ok()) << link.error().message();
    EXPECT_EQ(dir.run("readlink other/link-out"), "/etc");
    // Allowed because dst does not lie below src, and the folder takes its subfolder along.
    auto folder = app.MoveRemoteEntry(c.clusterID(), dir / "src", dir / "dst");
    ASSERT_TRUE(folder.ok()) << folder.error().message();
    EXPECT_EQ(dir.run("test -d dst/src/sub && echo moved"), "moved");

    EXPECT_EQ(messageOf(app.MoveRemoteEntry("nowhere", "a", "b")), "请先连接集群");
    EXPECT_EQ(messageOf(app.DeleteRemoteEntry("nowhere", "a")), "请先连接集群");
    EXPECT_EQ(messageOf(app.ListFiles("nowhere", "")), "请先连接集群");
}

// Needs root on this machine to mount a second file system inside the home.
TEST(FileOperations, MovingToAnotherFileSystemFailsWithAHint) {
    VELTRA_REQUIRE_CLUSTER();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    dir.run("mkdir other-fs && echo data > f");
    const std::string mountPoint = dir / "other-fs";
    // Mode 0777 lets the test user write to the mounted file system, so the move fails because it
    // crosses file systems and not for lack of permission.
    ASSERT_EQ(testing::cluster::runLocal("mount -t tmpfs -o size=1m,mode=0777 veltra-test " + mountPoint +
                                         " && echo mounted"),
              "mounted");
    auto moved = c.app().MoveRemoteEntry(c.clusterID(), dir / "f", mountPoint);
    // Unmounted before the checks, so the scratch directory is free of the mount whatever they
    // find.
    testing::cluster::runLocal("umount " + mountPoint);
    EXPECT_EQ(messageOf(moved),
              "移动失败；如果目标位于不同文件系统，请先下载或使用在线 Shell 移动: 服务器未能完成操作");
    // The source must still be there with its content after a failed move.
    EXPECT_EQ(dir.run("cat f"), "data");
}

}  // namespace
}  // namespace veltra
