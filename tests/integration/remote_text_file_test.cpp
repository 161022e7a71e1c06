// Editing remote text files in place through App against the test cluster:
// what opens, what is refused, and that a save replaces the file whole, with
// its mode, only while it is still the version that was read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/encoding.hpp"
#include "common/shell_quote.hpp"
#include "files/exact_path.hpp"
#include "files/file_operations.hpp"
#include "tests/integration/sftp_fixture.hpp"

namespace veltra {
namespace {

using testing::ConnectedApp;
using testing::messageOf;
using testing::ScratchDir;

// Reaches the same files in two ways: ScratchDir runs shell commands on the cluster to prepare and
// inspect them, and App reads and saves them. What App answers is thus compared with what stat and
// od report, not with App's own word. The modification time serves as the file's version: a read
// hands it out, a save must pass it back, and the save's answer holds the next one. Shell commands
// name files relative to the scratch directory, while `dir / name` builds the full path that App
// needs.
constexpr const char* kHome = "/home/veltra1";
constexpr const char* kChanged = "文件已在集群上被修改，请重新打开后再保存";

// The content a remote file holds, byte for byte (the shell's $(...) would
// drop trailing line feeds).
std::string contentOf(ScratchDir& dir, const std::string& name) {
    // Gives the bytes as one run of hex digits, to compare with hexLower: "a\n" is 610a. Without
    // -v, od would shorten repeated lines to a star.
    return dir.run("od -An -tx1 -v " + quoteShellWord(name) + " | tr -d ' \\n'");
}

// The file's modification time as the page gets it.
std::string versionOf(ScratchDir& dir, const std::string& name) {
    // stat gives whole seconds, so two changes within one second have the same version; tests that
    // need a difference first set an old date.
    return files::modifiedAtText(std::stoll(dir.run("stat -c %Y " + quoteShellWord(name))));
}

TEST(RemoteTextFile, ReadsTextFilesInsideTheHome) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    ScratchDir dir(c, kHome);
    dir.run(
        "printf '#!/bin/bash\\n#SBATCH -p debug\\r\\necho 你好\\n' > job.sh && chmod 750 job.sh && "
        "printf '温度 数据\\n' > '输入 文件.txt' && : > empty && ln -s job.sh link-in && "
        "printf 'x' > \"$(printf 'bad\\377')\"");
    // The byte 0xff makes the name invalid as UTF-8, so App gets the path in its exact text form.
    const std::string exactBad = files::exactPathText(dir / "bad\xff");

    struct Case {
        // `shownAs` names the file for stat, which reports on a link itself and not on its target;
        // the link's case therefore names job.sh.
        std::string path, content, mode, shownAs;
    };
    const std::vector<Case> cases{
        {dir / "job.sh", "#!/bin/bash\n#SBATCH -p debug\r\necho 你好\n", "-rwxr-x---", "job.sh"},
        {dir / "输入 文件.txt", "温度 数据\n", "-rw-r--r--", "输入 文件.txt"},
        {dir / "empty", "", "-rw-r--r--", "empty"},
        {dir / "link-in", "#!/bin/bash\n#SBATCH -p debug\r\necho 你好\n", "-rwxr-x---", "job.sh"},
        {exactBad, "x", "-rw-r--r--", "bad\xff"},
    };
    for (const Case& k : cases) {
        auto read = app.ReadRemoteTextFile(c.clusterID(), k.path);
        ASSERT_TRUE(read.ok()) << k.path << ": " << messageOf(read);
        EXPECT_EQ(read->Content, k.content) << k.path;
        EXPECT_EQ(read->Size, static_cast<std::int64_t>(k.content.size())) << k.path;
        EXPECT_EQ(read->Mode, k.mode) << k.path;
        EXPECT_EQ(files::modifiedAtText(read->ModifiedAt), versionOf(dir, k.shownAs)) << k.path;
    }

    // As the page gets it.
    auto answer = app.call("ReadRemoteTextFile", nlohmann::json::array({c.clusterID(), dir / "输入 文件.txt"}));
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    // The size counts bytes, not characters: four characters of 3 bytes, a space and a line feed
    // make 14.
    EXPECT_EQ(*answer, (nlohmann::json{{"content", "温度 数据\n"},
                                       {"size", 14},
                                       {"modifiedAt", versionOf(dir, "输入 文件.txt")},
                                       {"mode", "-rw-r--r--"}}));
}

TEST(RemoteTextFile, RefusesWhatCannotBeEditedAsText) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    ScratchDir dir(c, kHome);
    // Each file has one reason to be refused: a zero byte, a lone 0xe9, a character cut after two
    // of its three bytes, and 5 * 1024 * 1024 + 1 = 5242881 bytes. `limit` is one byte shorter and
    // must still open.
    dir.run(
        "printf 'ELF\\000\\001' > binary && printf 'caf\\351\\n' > latin1 && printf 'cut \\344\\275' > cut && "
        "head -c 5242881 /dev/zero | tr '\\000' a > over && head -c 5242880 /dev/zero | tr '\\000' a > limit && "
        "mkdir folder && mkfifo pipe && ln -s /etc/hostname link-out && ln -s gone dangling");

    const std::string notText = "该文件不是 UTF-8 文本，无法编辑";
    const std::string notRegular = "该路径不是普通文件，无法编辑";
    // Opening a fifo for reading blocks until a writer comes, so the type of `pipe` has to be
    // found out before it is opened.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"binary", notText},
        {"latin1", notText},
        {"cut", notText},
        {"over", "文件超过 5 MiB，无法在此编辑"},
        {"folder", notRegular},
        {"pipe", notRegular},
        {"link-out", "该软链接指向用户目录之外，已阻止访问"},
    };
    for (const auto& [name, message] : refused) {
        EXPECT_EQ(messageOf(app.ReadRemoteTextFile(c.clusterID(), dir / name)), message) << name;
    }
    EXPECT_EQ(messageOf(app.ReadRemoteTextFile(c.clusterID(), dir / "dangling")).rfind("路径不存在或无法访问: ", 0),
              0u);
    EXPECT_EQ(messageOf(app.ReadRemoteTextFile(c.clusterID(), "/etc/hostname")), "文件管理仅允许访问用户目录");
    EXPECT_EQ(messageOf(app.ReadRemoteTextFile("nowhere", dir / "limit")), "请先连接集群");

    auto limit = app.ReadRemoteTextFile(c.clusterID(), dir / "limit");
    ASSERT_TRUE(limit.ok()) << messageOf(limit);
    EXPECT_EQ(limit->Content, std::string(5 * 1024 * 1024, 'a'));
}

TEST(RemoteTextFile, SavingReplacesTheFileWholeWithItsMode) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    ScratchDir dir(c, kHome);
    // Old versions, so that a save within the same second still shows a new one.
    dir.run(
        "printf 'old\\n' > job.sh && chmod 750 job.sh && printf 'w' > writeonly && chmod 200 writeonly && "
        "printf 'linked\\n' > target.txt && ln -s target.txt link && "
        "touch -d '2020-01-02 03:04:05' job.sh writeonly target.txt");

    const std::string script = "#!/bin/bash\r\n#SBATCH -J 任务 \n\techo \"$HOME\"\n\n";
    struct Case {
        std::string path, content, file, mode;
    };
    const std::vector<Case> cases{
        {dir / "job.sh", script, "job.sh", "750"},
        {dir / "writeonly", "now readable", "writeonly", "600"},  // the owner can read what was saved
        {dir / "link", "through the link", "target.txt", "644"},
        {dir / "job.sh", "", "job.sh", "750"},
    };
    for (const Case& k : cases) {
        // The version is read anew before each save, because job.sh comes twice and the first save
        // changes its time.
        auto saved = app.WriteRemoteTextFile(c.clusterID(), k.path, k.content, versionOf(dir, k.file));
        ASSERT_TRUE(saved.ok()) << k.path << ": " << messageOf(saved);
        EXPECT_EQ(contentOf(dir, k.file), hexLower(k.content)) << k.path;
        EXPECT_EQ(dir.run("stat -c %a " + quoteShellWord(k.file)), k.mode) << k.path;
        EXPECT_EQ(files::modifiedAtText(saved->ModifiedAt), versionOf(dir, k.file)) << k.path;
    }
    // The save went to the link's target; replacing the path as given would have turned the link
    // into a plain file.
    EXPECT_EQ(dir.run("readlink link"), "target.txt");
    // The full listing also shows that no temporary file stays behind.
    EXPECT_EQ(dir.run("ls -A"), "job.sh\nlink\ntarget.txt\nwriteonly");

    // The version a save answers is the one the next save passes, as the page does.
    auto first = app.call("WriteRemoteTextFile",
                          nlohmann::json::array({c.clusterID(), dir / "job.sh", "one\n", versionOf(dir, "job.sh")}));
    ASSERT_TRUE(first.ok()) << first.error().message();
    auto second = app.call("WriteRemoteTextFile",
                           nlohmann::json::array({c.clusterID(), dir / "job.sh", "two\n", (*first)["modifiedAt"]}));
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_EQ(dir.run("cat job.sh"), "two");
}

TEST(RemoteTextFile, AFileChangedOrRemovedOnTheClusterIsNotOverwritten) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    ScratchDir dir(c, kHome);
    dir.run("printf 'mine\\n' > f && touch -d '2020-01-02 03:04:05' f");
    auto read = app.ReadRemoteTextFile(c.clusterID(), dir / "f");
    ASSERT_TRUE(read.ok()) << messageOf(read);
    // Taken once and kept for all cases, as by a page that stays open while the file changes.
    const std::string version = files::toJSON(*read)["modifiedAt"];

    struct Case {
        const char* what;
        std::string change, message, left;
    };
    // The cases run in this order on one file, each on what the last one left: the removal needs
    // -r because f is a folder by then. A touched file is refused although its content is the
    // same, since the time is what counts. `left` is the content in hex, 6d696e650a for "mine\n",
    // and empty where no regular file remains.
    const std::vector<Case> cases{
        {"touched", "touch -d '2021-01-01 00:00:00' f", kChanged, "6d696e650a"},
        {"rewritten", "printf 'theirs\\n' > f", kChanged, "7468656972730a"},
        {"replaced by a folder", "rm f && mkdir f", "该路径不是普通文件，无法编辑", ""},
        {"removed", "rm -r f", "文件已在集群上被删除或移走，无法保存", ""},
    };
    for (const Case& k : cases) {
        dir.run(k.change);
        EXPECT_EQ(messageOf(app.WriteRemoteTextFile(c.clusterID(), dir / "f", "edited\n", version)), k.message)
            << k.what;
        if (!k.left.empty()) {
            EXPECT_EQ(contentOf(dir, "f"), k.left) << k.what;
        }
        // grep -c prints 0 but exits with 1 when nothing matches; `|| :` keeps that from failing
        // the command.
        EXPECT_EQ(dir.run("ls -A | grep -c corvane || :"), "0") << k.what;
    }
}

TEST(RemoteTextFile, ASaveThatCannotBeWrittenLeavesTheFileAsItWas) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    ScratchDir dir(c, kHome);
    // f itself stays writable, but mode 555 lets nothing be created beside it. A save starts with
    // a temporary file in that directory, so it fails before f is touched.
    dir.run("mkdir locked && printf 'keep\\n' > locked/f && chmod 555 locked");
    EXPECT_EQ(messageOf(app.WriteRemoteTextFile(c.clusterID(), dir / "locked/f", "lost\n", versionOf(dir, "locked/f"))),
              "保存文件失败，无法在文件所在的目录中创建临时文件: 没有权限");
    EXPECT_EQ(dir.run("cat locked/f && ls -A locked"), "keep\nf");

    // What is saved is checked before anything else, even without a connection.
    const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> refused{
        {{std::string(5 * 1024 * 1024 + 1, 'a'), "2020-01-02T03:04:05Z"}, "内容超过 5 MiB，无法保存"},
        {{std::string("a\0b", 3), "2020-01-02T03:04:05Z"}, "内容不是 UTF-8 文本，无法保存"},
        {{"text", "yesterday"}, "文件的修改时间无效，请重新打开后再保存"},
        {{"text", "2020-01-02T03:04:05Z"}, "请先连接集群"},
    };
    // No cluster is connected under "nowhere", yet the first three saves are refused for their
    // content or time, which shows that those checks come first. The last has nothing wrong in
    // either and so gets as far as the connection. The length given with "a\0b" keeps the string
    // from ending at its zero byte.
    for (const auto& [save, message] : refused) {
        EXPECT_EQ(messageOf(app.WriteRemoteTextFile("nowhere", dir / "locked/f", save.first, save.second)), message);
    }
}

// On a server whose SFTP refuses every write, a save fails without touching the file.
TEST(RemoteTextFile, AReadOnlyServerKeepsTheFile) {
    VELTRA_REQUIRE_CLUSTER();
    if (testing::cluster::kReadOnlyPort == 0) GTEST_SKIP() << "the test cluster has no read-only server";
    ConnectedApp main;
    ScratchDir dir(main, kHome);
    dir.run("printf 'keep\\n' > f");
    // The same user on another port sees the same home, so this App reads what `main` wrote; the
    // file is prepared and checked through `main`, which can write.
    ConnectedApp readOnly(testing::cluster::kUser1, {}, NewStore, testing::cluster::kReadOnlyPort);
    auto read = readOnly.app().ReadRemoteTextFile(readOnly.clusterID(), dir / "f");
    ASSERT_TRUE(read.ok()) << messageOf(read);
    EXPECT_EQ(messageOf(readOnly.app().WriteRemoteTextFile(readOnly.clusterID(), dir / "f", "lost\n",
                                                           files::toJSON(*read)["modifiedAt"])),
              "保存文件失败，无法在文件所在的目录中创建临时文件: 没有权限");
    EXPECT_EQ(dir.run("cat f && ls -A"), "keep\nf");
}

}  // namespace
}  // namespace veltra
