// Downloads and SCP uploads through App against the test cluster: what
// arrives, what the page is told, and what is left behind when a transfer
// fails, is cancelled or loses its connection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/integration/transfer_fixture.hpp"
#include "tests/support/file_contents.hpp"
#include "tests/support/tcp_relay.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;
using testing::ConnectedApp;
using testing::download;
using testing::eventsOf;
using testing::eventually;
using testing::finalEvent;
using testing::leftovers;
using testing::localSHA256;
using testing::messageOf;
using testing::ScratchDir;
using testing::sparseFile;
using testing::TempDir;
using testing::underway;
using testing::upload;
using testing::writeLocal;
namespace fs = std::filesystem;
namespace tc = testing::cluster;

constexpr const char* kHome = "/home/veltra1";

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

bool startsWith(const nlohmann::json& text, std::string_view prefix) {
    return text.get<std::string>().rfind(prefix, 0) == 0;
}

class Transfers : public ::testing::Test {
protected:
    void SetUp() override { VELTRA_REQUIRE_CLUSTER(); }
};

TEST_F(Transfers, RoundTripsKeepEveryByte) {
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    TempDir local;
    struct Case {
        std::size_t size;
        std::string name;
    };
    const std::vector<Case> cases{
        {0, "empty.bin"},
        {1, "one byte.bin"},
        {32 * 1024 - 1, "it's \"quoted\".bin"},
        {32 * 1024, "数据 文件.bin"},
        {32 * 1024 + 1, "plain.bin"},
        {(1 << 20) - 1, "a b c.bin"},
        {1 << 20, "$(not run) `either`.bin"},
        {(1 << 20) + 1, "结果.dat"},
        {64 << 20, "large file.bin"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const fs::path original = local.path() / k.name;
        writeLocal(original, k.size, static_cast<unsigned>(k.size));

        const std::string up = upload(c, original, dir.path());
        const auto uploaded = finalEvent(c, up);
        EXPECT_EQ(uploaded["status"], "completed") << uploaded["message"];
        EXPECT_EQ(uploaded["message"], "上传完成");
        EXPECT_EQ(uploaded["fileName"], k.name);
        EXPECT_EQ(uploaded["transferred"], k.size);
        EXPECT_EQ(uploaded["total"], k.size);
        EXPECT_EQ(uploaded["percent"], k.size == 0 ? 0.0 : 100.0);
        EXPECT_EQ(uploaded["verified"], true);
        const std::string remote = dir / k.name;
        EXPECT_EQ(c.run("sha256sum < " + quoteShellWord(remote) + " | cut -d' ' -f1"), localSHA256(original));
        EXPECT_EQ(c.run("stat -c %a " + quoteShellWord(remote)), "644");

        const fs::path back = local.path() / ("back-" + k.name);
        const std::string down = download(c, remote, back);
        const auto downloaded = finalEvent(c, down);
        EXPECT_EQ(downloaded["status"], "completed") << downloaded["message"];
        EXPECT_EQ(downloaded["message"], "下载完成");
        EXPECT_EQ(downloaded["transferred"], k.size);
        EXPECT_EQ(downloaded["verified"], true);
        EXPECT_EQ(localSHA256(back), localSHA256(original));
        EXPECT_EQ(fs::status(back).permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

        // Start, end of data, the check, final: every event in between is "running".
        const auto events = eventsOf(c, down);
        ASSERT_GE(events.size(), 4U);
        EXPECT_EQ(events.front()["message"], "正在下载");
        EXPECT_EQ(events.front()["transferred"], 0);
        EXPECT_EQ(events[events.size() - 3]["message"], "传输中");
        EXPECT_EQ(events[events.size() - 3]["transferred"], k.size);
        EXPECT_EQ(events[events.size() - 2]["message"], "正在校验 SHA-256");
        EXPECT_EQ(events[events.size() - 2]["status"], "running");
        EXPECT_EQ(eventsOf(c, up).front()["message"], "正在通过 SCP 上传");
    }
    EXPECT_EQ(dir.run("ls -A | grep -c corvane || true"), "0");
    EXPECT_TRUE(leftovers(local.path()).empty());
}

TEST_F(Transfers, DownloadChecksComeBeforeTheDialog) {
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    TempDir local;
    dir.run(
        "mkdir sub && printf 'inside text' > target.txt && ln -s target.txt file-link && ln -s sub dir-link && "
        "ln -s /etc/hostname outside-link");
    struct Case {
        std::string path;
        std::string error;
    };
    for (const Case& k :
         {Case{dir / "sub", "第一版仅支持下载普通文件"}, Case{dir / "dir-link", "第一版仅支持下载普通文件"},
          Case{dir / "outside-link", "该软链接指向用户目录之外，已阻止访问"},
          Case{"/etc/hostname", "文件管理仅允许访问用户目录"}}) {
        EXPECT_EQ(messageOf(c.app().StartDownload(c.clusterID(), k.path)), k.error) << k.path;
    }
    EXPECT_TRUE(c.host().dialogsShown().empty());

    // A link inside the home downloads its target, under the target's name.
    const fs::path saved = local.path() / "saved.txt";
    const std::string id = download(c, dir / "file-link", saved);
    EXPECT_EQ(c.host().dialogsShown().back(), "save 保存下载文件 target.txt");
    const auto done = finalEvent(c, id);
    EXPECT_EQ(done["status"], "completed") << done["message"];
    EXPECT_EQ(done["fileName"], "target.txt");
    EXPECT_EQ(testing::fileContents(saved), "inside text");

    // Cancelling the dialog starts nothing.
    c.host().answerDialogs({""});
    auto cancelled = c.app().StartDownload(c.clusterID(), dir / "target.txt");
    ASSERT_TRUE(cancelled.ok()) << messageOf(cancelled);
    EXPECT_EQ(*cancelled, "");
}

TEST_F(Transfers, UploadChecksComeBeforeTheTransfer) {
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    TempDir local;
    dir.run("mkdir taken && printf old > kept.txt && chmod 600 kept.txt");
    writeLocal(local.path() / "taken", 10, 1);
    writeLocal(local.path() / "kept.txt", 10, 2);
    writeLocal(local.path() / "line\nfeed.txt", 10, 3);
    fs::create_directory(local.path() / "folder");
    struct Case {
        std::string local;
        std::string remoteDir;
        std::string error;
    };
    for (const Case& k :
         {Case{"taken", dir.path(), "同名目录已存在，无法上传"}, Case{"taken", dir / "kept.txt", "上传目标不是目录"},
          Case{"line\nfeed.txt", dir.path(), "文件名包含 SCP 协议不支持的字符"},
          Case{"folder", dir.path(), "第一版仅支持上传普通文件"},
          Case{"missing", dir.path(), "读取本地文件失败: 文件或目录不存在"},
          Case{"taken", "/tmp", "文件管理仅允许访问用户目录"}}) {
        c.host().answerDialogs({(local.path() / k.local).string()});
        EXPECT_EQ(messageOf(c.app().StartUpload(c.clusterID(), k.remoteDir)), k.error) << k.local;
    }
    for (const std::string& shown : c.host().dialogsShown()) EXPECT_EQ(shown, "open 选择要上传的文件");

    // Declining the question, or closing it, leaves the file as it was.
    for (const char* answer : {"取消", ""}) {
        c.host().answerDialogs({(local.path() / "kept.txt").string(), answer});
        auto declined = c.app().StartUpload(c.clusterID(), dir.path());
        ASSERT_TRUE(declined.ok()) << messageOf(declined);
        EXPECT_EQ(*declined, "");
        EXPECT_EQ(c.host().dialogsShown().back(), "question 文件已存在 “kept.txt”已经存在，是否替换？");
    }
    EXPECT_EQ(dir.run("cat kept.txt"), "old");
    c.host().answerDialogs({""});
    EXPECT_EQ(messageOf(c.app().StartUpload(c.clusterID(), dir.path())), "(succeeded)");
}

TEST_F(Transfers, ReplacingAFileKeepsItsPermissionBits) {
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    TempDir local;
    dir.run("printf old > private.txt && chmod 600 private.txt && printf old > shared.txt && chmod 664 shared.txt");
    for (const auto& [name, mode] : {std::pair{"private.txt", "600"}, std::pair{"shared.txt", "664"}}) {
        writeLocal(local.path() / name, 5000, 4);
        const auto done = finalEvent(c, upload(c, local.path() / name, dir.path(), {"替换"}));
        EXPECT_EQ(done["status"], "completed") << done["message"];
        EXPECT_EQ(dir.run(std::string("stat -c %a ") + name), mode);
        EXPECT_EQ(dir.run(std::string("sha256sum < ") + name + " | cut -d' ' -f1"), localSHA256(local.path() / name));
    }
    EXPECT_EQ(dir.run("ls -A"), "private.txt\nshared.txt");
}

TEST_F(Transfers, ATargetThatAppearsDuringTheUploadIsLeftAlone) {
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    TempDir local;
    writeLocal(local.path() / "late.bin", 64 << 20, 5);
    const std::string id = upload(c, local.path() / "late.bin", dir.path());
    dir.run("printf theirs > late.bin");
    const auto done = finalEvent(c, id);
    EXPECT_EQ(done["status"], "failed");
    EXPECT_EQ(done["message"].get<std::string>().rfind("上传失败，文件未能改名到位: ", 0), 0U) << done["message"];
    EXPECT_EQ(dir.run("cat late.bin"), "theirs");
    EXPECT_TRUE(eventually([&] { return dir.run("ls -A") == "late.bin"; }, 10s)) << dir.run("ls -A");
}

TEST_F(Transfers, AFileThatChangesDuringTheUploadFails) {
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    TempDir local;
    // Grows after the start: the announced size is sent, then the extra byte is found.
    const fs::path grows = local.path() / "grows.bin";
    writeLocal(grows, 64 << 20, 6);
    const std::string grew = upload(c, grows, dir.path());
    std::ofstream(grows, std::ios::app) << 'x';
    EXPECT_EQ(finalEvent(c, grew)["message"], "本地文件在上传过程中发生变化");
    EXPECT_TRUE(eventually([&] { return dir.run("ls -A") == ""; }, 10s)) << dir.run("ls -A");

    // Shrinks once the copy is underway.
    const fs::path shrinks = sparseFile(local.path() / "shrinks.bin");
    const std::string shrank = upload(c, shrinks, dir.path());
    ASSERT_TRUE(underway(c, shrank));
    fs::resize_file(shrinks, 1 << 20);
    const auto done = finalEvent(c, shrank);
    EXPECT_EQ(done["status"], "failed");
    EXPECT_EQ(done["message"], "本地文件在上传过程中发生变化");
    EXPECT_TRUE(eventually([&] { return dir.run("ls -A") == ""; }, 10s)) << dir.run("ls -A");
}

TEST_F(Transfers, CancellingMidwayLeavesNothingBehind) {
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    TempDir local;
    dir.run("truncate -s 4G big.bin");
    const fs::path chosen = local.path() / "big.bin";
    const std::string down = download(c, dir / "big.bin", chosen);
    ASSERT_TRUE(underway(c, down));
    c.app().CancelTransfer(down);
    const auto downEnd = finalEvent(c, down, 10s);
    EXPECT_EQ(downEnd["status"], "cancelled");
    EXPECT_EQ(downEnd["message"], "下载已取消，临时文件已清理");
    EXPECT_GT(downEnd["transferred"].get<std::int64_t>(), 0);
    EXPECT_TRUE(eventually([&] { return fs::is_empty(local.path()); }, 10s)) << leftovers(local.path()).size();

    const fs::path source = sparseFile(local.path() / "source.bin");
    const std::string up = upload(c, source, dir.path());
    ASSERT_TRUE(underway(c, up));
    c.app().CancelTransfer(up);
    const auto upEnd = finalEvent(c, up, 10s);
    EXPECT_EQ(upEnd["status"], "cancelled");
    EXPECT_EQ(upEnd["message"], "上传已取消，远端临时文件已清理");
    EXPECT_EQ(dir.run("ls -A"), "big.bin");

    c.app().CancelTransfer("0123456789abcdef");  // unknown: nothing happens
}

TEST_F(Transfers, DisconnectingEndsTheTransferWithinTheWait) {
    AppSettings settings;
    settings.transferCancelWait = 3s;
    ConnectedApp c(tc::kUser1, settings);
    ConnectedApp other;  // stays connected to look
    ScratchDir dir(other, kHome);
    TempDir local;
    const fs::path source = sparseFile(local.path() / "source.bin");
    const std::string id = upload(c, source, dir.path());
    ASSERT_TRUE(underway(c, id));

    const auto start = std::chrono::steady_clock::now();
    c.app().DisconnectCluster(c.clusterID());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(finalEvent(c, id, 1s)["status"], "cancelled");

    EXPECT_EQ(dir.run("ls -A"), "");
}

TEST_F(Transfers, OneTransferPerClusterRunsTheOthersWaitAndClustersGoSideBySide) {
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    TempDir local;
    dir.run("truncate -s 4G big.bin && printf small > small.txt");
    const std::string running = download(c, dir / "big.bin", local.path() / "big.bin");
    ASSERT_TRUE(underway(c, running));

    // A second transfer of the cluster waits for its turn.
    const std::string waiting = download(c, dir / "small.txt", local.path() / "small.txt");
    ASSERT_TRUE(eventually([&] { return !eventsOf(c, waiting).empty(); }));
    EXPECT_EQ(eventsOf(c, waiting).front()["status"], "queued");
    EXPECT_EQ(eventsOf(c, waiting).front()["message"], "等待中");

    // A second cluster profile of the same app transfers meanwhile.
    auto saved = c.app().SaveCluster({"", "second", tc::kHost, tc::kMainPort, tc::kUser2.user, "", {}});
    ASSERT_TRUE(saved.ok());
    auto first = c.app().ConnectCluster({saved->ID, tc::kUser2.password, false, ""});
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(c.app().ConnectCluster({saved->ID, tc::kUser2.password, true, first->Fingerprint}).ok());
    writeLocal(local.path() / "side.bin", 3 << 20, 7);
    c.host().answerDialogs({(local.path() / "side.bin").string()});
    auto side = c.app().StartUpload(saved->ID, "/home/veltra2");
    ASSERT_TRUE(side.ok()) << messageOf(side);
    EXPECT_EQ(finalEvent(c, *side)["status"], "completed");
    EXPECT_EQ(eventsOf(c, running).back()["status"], "running");
    EXPECT_EQ(eventsOf(c, waiting).size(), 1U);  // still waiting
    ConnectedApp second(tc::kUser2);
    second.run("rm -f /home/veltra2/side.bin");

    // Once the first has ended the waiting one runs.
    c.app().CancelTransfer(running);
    EXPECT_EQ(finalEvent(c, running, 10s)["status"], "cancelled");
    const auto next = finalEvent(c, waiting);
    EXPECT_EQ(next["status"], "completed") << next["message"];
    EXPECT_EQ(testing::fileContents(local.path() / "small.txt"), "small");
}

TEST_F(Transfers, WithoutSCPOnThePathTheSinkNeverAnswers) {
    if (tc::kNoSCP.password.empty()) {
        const std::string why = "the test cluster has no noscp user (run testing/cluster up from this checkout)";
        if (tc::underCI()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    TempDir local;
    writeLocal(local.path() / "data.bin", 1000, 8);
    ConnectedApp c(tc::kNoSCP);
    const auto missing = finalEvent(c, upload(c, local.path() / "data.bin", "/home/noscp"));
    EXPECT_EQ(missing["status"], "failed");
    EXPECT_EQ(missing["message"], "SCP 未返回确认: EOF");
    EXPECT_TRUE(eventually([&] { return c.run("ls -A /home/noscp | grep -c corvane || true") == "0"; }, 10s));
}

TEST_F(Transfers, AnUnwritableDirectoryGetsTheSinksOwnWords) {
    TempDir local;
    writeLocal(local.path() / "data.bin", 1000, 8);
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    dir.run("mkdir locked && chmod 555 locked");
    const std::string id = upload(c, local.path() / "data.bin", dir / "locked");
    const auto refused = finalEvent(c, id);
    EXPECT_EQ(refused["status"], "failed");
    EXPECT_EQ(refused["message"], "scp: " + dir / "locked" + "/.corvane-upload-" + id + ".part: Permission denied");
    EXPECT_EQ(dir.run("ls -A locked"), "");
}

TEST_F(Transfers, NamesUpToTheByteLimitTransferAndLongerOnesAreRefused) {
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    TempDir local;
    dir.run("printf remote > source.txt");
    // Each temporary name borrows the chosen name and must still fit in 255 bytes.
    for (const std::string& name : {std::string(226, 'd'), std::string(255, 'd'), repeat("数", 85)}) {
        SCOPED_TRACE(std::to_string(name.size()) + " bytes");
        const fs::path chosen = local.path() / name;
        const auto down = finalEvent(c, download(c, dir / "source.txt", chosen));
        EXPECT_EQ(down["status"], "completed") << down["message"];
        EXPECT_EQ(testing::fileContents(chosen), "remote");

        const auto up = finalEvent(c, upload(c, chosen, dir.path()));
        EXPECT_EQ(up["status"], "completed") << up["message"];
        EXPECT_EQ(dir.run("cat " + quoteShellWord(name)), "remote");
        EXPECT_TRUE(leftovers(local.path()).empty());
    }
    c.host().answerDialogs({(local.path() / std::string(256, 'd')).string()});
    EXPECT_EQ(messageOf(c.app().StartDownload(c.clusterID(), dir / "source.txt")), "文件名过长：不能超过 255 个字节");
}

TEST_F(Transfers, AReadOnlySFTPServerFailsTheUploadAndLeavesNoTemporaryFile) {
    if (tc::kReadOnlyPort == 0) {
        const std::string why =
            "the test cluster has no read-only SFTP server (run testing/cluster up from this checkout)";
        if (tc::underCI()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    // The SCP sink writes as usual; only the SFTP steps after it are refused.
    ConnectedApp c(tc::kUser1, {}, NewStore, tc::kReadOnlyPort);
    ScratchDir dir(c, kHome);
    TempDir local;
    writeLocal(local.path() / "new.bin", 3 << 20, 9);
    writeLocal(local.path() / "old.txt", 1000, 10);
    dir.run("printf kept > old.txt");
    struct Case {
        std::string name;
        std::vector<std::string> answers;
        std::string wantPrefix;
    };
    for (const Case& k : {Case{"new.bin", {}, "上传失败，文件未能改名到位: "},
                          Case{"old.txt", {"替换"}, "上传失败，无法保留原文件的权限: "}}) {
        SCOPED_TRACE(k.name);
        const auto done = finalEvent(c, upload(c, local.path() / k.name, dir.path(), k.answers));
        EXPECT_EQ(done["status"], "failed");
        EXPECT_TRUE(startsWith(done["message"], k.wantPrefix)) << done["message"];
        EXPECT_EQ(dir.run("ls -A"), "old.txt");
        EXPECT_EQ(dir.run("cat old.txt"), "kept");
    }
}

TEST_F(Transfers, ATargetDirectoryRenamedDuringTheUploadKeepsNoTemporaryFile) {
    ConnectedApp other;  // renames and looks over a link of its own
    ScratchDir dir(other, kHome);
    dir.run("mkdir target");
    TempDir local;
    writeLocal(local.path() / "data.bin", 256 << 20, 11);
    testing::TcpRelay relay(tc::kMainPort);
    ConnectedApp c(tc::kUser1, {}, NewStore, relay.port());
    const std::string id = upload(c, local.path() / "data.bin", dir / "target");
    ASSERT_TRUE(underway(c, id));
    relay.freeze();  // holds the upload while its directory moves
    dir.run("mv target renamed");
    relay.thaw();

    const auto done = finalEvent(c, id);
    EXPECT_EQ(done["status"], "failed");
    EXPECT_EQ(done["message"], "上传失败，目标目录在上传过程中被移动或改名，远端临时文件已清理");
    EXPECT_EQ(dir.run("ls -A . renamed"), ".:\nrenamed\n\nrenamed:");
}

TEST_F(Transfers, AFrozenLinkEndsATransferAtOnceOnCancelAndWithinItsLimitsOtherwise) {
    constexpr auto kLimit = 5s;
    constexpr auto kCleanup = 2s;
    AppSettings settings;
    settings.commandTimeout = kLimit;
    settings.transferCancelWait = kCleanup;
    struct Case {
        std::string direction;
        bool cancel;
        std::string wantStatus;
        std::string wantPrefix;  // of the message
        std::chrono::milliseconds within;
    };
    const std::vector<Case> cases{
        {"download", true, "cancelled", "下载已取消，临时文件已清理", kCleanup},
        {"download", false, "failed", "", kLimit + kCleanup},
        {"upload", true, "cancelled", "上传已取消，但无法确认远端临时文件 ", kCleanup + 1s},
        {"upload", false, "failed", "", kLimit + kCleanup + 1s},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.direction + (k.cancel ? ", cancelled" : ", left to fail"));
        ConnectedApp other;  // looks over a link of its own
        ScratchDir dir(other, kHome);
        TempDir local;
        testing::TcpRelay relay(tc::kMainPort);
        ConnectedApp c(tc::kUser1, settings, NewStore, relay.port());
        std::string id;
        if (k.direction == "download") {
            dir.run("truncate -s 4G big.bin");
            id = download(c, dir / "big.bin", local.path() / "big.bin");
        } else {
            id = upload(c, sparseFile(local.path() / "big.bin"), dir.path());
        }
        ASSERT_TRUE(underway(c, id));
        relay.freeze();
        const auto frozen = std::chrono::steady_clock::now();
        if (k.cancel) c.app().CancelTransfer(id);

        const auto end = finalEvent(c, id, k.within + 60s);
        EXPECT_LT(std::chrono::steady_clock::now() - frozen, k.within);
        // What the final event says is already so.
        const std::string remote = dir.run("ls -A");
        EXPECT_TRUE(leftovers(local.path()).empty());
        EXPECT_EQ(end["status"], k.wantStatus);
        EXPECT_TRUE(startsWith(end["message"], k.wantPrefix)) << end["message"];
        if (k.direction == "upload") {
            // The link takes nothing: the sink's temporary file is still
            // there, and the message names it.
            const std::string temp = ".corvane-upload-" + id + ".part";
            EXPECT_EQ(remote, temp);
            EXPECT_NE(end["message"].get<std::string>().find("无法确认远端临时文件 " + (dir / temp) + " 已删除"),
                      std::string::npos)
                << end["message"];
            // Once the link moves again, the sink ends and removes it.
            relay.thaw();
            EXPECT_TRUE(eventually([&] { return dir.run("ls -A") == ""; }, 20s)) << dir.run("ls -A");
        } else {
            EXPECT_EQ(remote, "big.bin");
        }
    }
}

}  // namespace
}  // namespace veltra
