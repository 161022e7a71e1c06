// The SFTP client and the home confinement against the test cluster's OpenSSH.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "remote/connection.hpp"
#include "tests/integration/sftp_fixture.hpp"

namespace veltra {
namespace {

using testing::ConnectedApp;
using testing::messageOf;
using testing::ScratchDir;
namespace tc = testing::cluster;

// An empty prefix matches any text, so a row for a refused path needs a message of its own to
// check anything.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Two resolvers run over one small tree. `resolveExistingPath` follows links to the end and judges
// where they lead; `resolveManagedEntry` follows links in the parent only and leaves the last
// element as named, so a link can be deleted or moved without touching its target.
TEST(RestrictedSFTP, ResolvesPathsInsideTheHomeOnly) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    auto sftp = testing::openSFTP(c);
    ASSERT_TRUE(sftp.client);
    // The rows with spelled-out paths, such as `/home/veltra1x`, test the edge of the home only
    // while the account's home is exactly this one.
    EXPECT_EQ(sftp.home, "/home/veltra1");
    ScratchDir dir(c, sftp.home);
    // `in-link` stays inside the home, `out-link` leaves it, `dangling` points at a name that does
    // not exist, and `f` is a plain file.
    dir.run("mkdir -p sub/inner && ln -s sub in-link && ln -s /etc out-link && ln -s gone dangling && touch f");
    auto& client = *sftp.client;

    struct Case {
        std::string requested;
        std::string resolved;  // empty: refused with `message` as prefix
        std::string message;
    };
    // Blank text means the home, but other text is not trimmed: a path with a leading space no
    // longer starts with the home and is refused. `/home/veltra1x` begins with the same characters
    // as the home, so the check has to stop at a path separator, and `/home/veltra1/../veltra2`
    // lies inside it only until the `..` is folded.
    const std::vector<Case> cases = {
        {"", sftp.home, ""},
        {" \t ", sftp.home, ""},
        {dir / "sub/../sub/inner/", dir / "sub/inner", ""},
        {dir / "in-link", dir / "sub", ""},
        {dir / "in-link/inner", dir / "sub/inner", ""},
        {" " + dir.path(), "", "文件管理仅允许访问用户目录"},
        {"sub", "", "文件管理仅允许访问用户目录"},
        {"/home/veltra1/../veltra2", "", "文件管理仅允许访问用户目录"},
        {"/home/veltra1x", "", "文件管理仅允许访问用户目录"},
        {dir / "out-link", "", "该软链接指向用户目录之外，已阻止访问"},
        // OpenSSH canonicalises a missing last element and the target of a
        // dangling link; both are still refused as missing.
        {dir / "nothing", "", "路径不存在或无法访问: 文件或文件夹不存在"},
        {dir / "dangling", "", "路径不存在或无法访问: 文件或文件夹不存在"},
        {dir / "nothing/deeper", "", "路径不存在或无法访问: 文件或文件夹不存在"},
    };
    for (const Case& k : cases) {
        auto r = files::resolveExistingPath(client, sftp.home, k.requested);
        if (k.resolved.empty()) {
            EXPECT_TRUE(startsWith(messageOf(r), k.message)) << k.requested << " -> " << messageOf(r);
        } else {
            // A failed result is shown as its message instead of being dereferenced, so the
            // mismatch prints the reason.
            EXPECT_EQ(r ? *r : messageOf(r), k.resolved) << k.requested;
        }
    }
    auto missing = files::resolveExistingPath(client, sftp.home, dir / "nothing/deeper");
    // The added message prefix must not cost the error its kind, which callers can test without
    // reading the text.
    EXPECT_TRUE(!missing && missing.error().is(ErrorKind::NotFound));

    // Entries that are deleted or moved: a final link is the entry itself.
    auto link = files::resolveManagedEntry(client, sftp.home, dir / "out-link");
    ASSERT_TRUE(link.ok()) << link.error().message();
    EXPECT_EQ(link->path, dir / "out-link");
    EXPECT_TRUE(link->info.isSymlink());
    // A link in the middle of the path is followed, so the entry comes back under its real parent:
    // `in-link/inner` becomes `sub/inner`.
    auto viaLink = files::resolveManagedEntry(client, sftp.home, dir / "in-link/inner");
    ASSERT_TRUE(viaLink.ok());
    EXPECT_EQ(viaLink->path, dir / "sub/inner");
    EXPECT_TRUE(viaLink->info.isDir());
    // Cutting the 13 characters of `/home/veltra1` and the slash leaves a path relative to the
    // home. It is accepted here, while `resolveExistingPath` refuses the relative `sub` above.
    auto relative = files::resolveManagedEntry(client, sftp.home, dir.path().substr(sftp.home.size() + 1) + "/f");
    ASSERT_TRUE(relative.ok());
    EXPECT_EQ(relative->path, dir / "f");

    // Empty text is an error here and not the home, since an operation needs a target.
    // `out-link/passwd` is refused because its parent resolves to `/etc`. The last two rows differ
    // in what is missing: the parent directory, or only the entry itself.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "请选择要操作的文件或文件夹"},
        {".", "不能操作用户目录本身"},
        {sftp.home + "/", "不能操作用户目录本身"},
        {"/etc/passwd", "文件操作仅允许在用户目录中进行"},
        {dir / "out-link/passwd", "文件操作仅允许在用户目录中进行"},
        {dir / "nothing/deeper/x", "源文件所在目录不存在或无法访问: 文件或文件夹不存在"},
        {dir / "nothing", "文件或文件夹不存在: 文件或文件夹不存在"},
    };
    for (const auto& [requested, message] : refused) {
        auto r = files::resolveManagedEntry(client, sftp.home, requested);
        EXPECT_TRUE(startsWith(messageOf(r), message)) << requested << " -> " << messageOf(r);
    }
}

TEST(RestrictedSFTP, ErrorsTellMissingFromForbidden) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    auto sftp = testing::openSFTP(c);
    ASSERT_TRUE(sftp.client);
    ScratchDir dir(c, sftp.home);
    // Mode 000 shuts out the owner as well, which holds only because the account is not root.
    dir.run("mkdir locked && touch locked/x secret && chmod 000 locked secret");
    auto& client = *sftp.client;

    auto missing = client.stat(dir / "nothing");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is(ErrorKind::NotFound)) << missing.error().message();
    // `locked/x` exists, but reaching it needs search permission on `locked`, so the answer must
    // not be that it is missing.
    auto inLocked = client.stat(dir / "locked/x");
    ASSERT_FALSE(inLocked.ok());
    EXPECT_TRUE(inLocked.error().is(ErrorKind::PermissionDenied)) << inLocked.error().message();
    // Two missing levels are needed for an error, because OpenSSH canonicalises a path whose last
    // element alone is missing.
    auto realMissing = client.realPath(dir / "nothing/deeper");
    ASSERT_FALSE(realMissing.ok());
    EXPECT_EQ(realMissing.error().message(), "文件或文件夹不存在");
    // `x` is a file and `y` cannot exist under it, yet the walk already stops at `locked`, so the
    // permission error is the one that arrives.
    auto realLocked = client.realPath(dir / "locked/x/y");
    ASSERT_FALSE(realLocked.ok());
    EXPECT_TRUE(realLocked.error().is(ErrorKind::PermissionDenied)) << realLocked.error().message();
    auto unreadable = client.openRead(dir / "secret");
    ASSERT_FALSE(unreadable.ok());
    EXPECT_TRUE(unreadable.error().is(ErrorKind::PermissionDenied)) << unreadable.error().message();
    EXPECT_EQ(unreadable.error().message(), "没有权限");
    auto list = client.readDir(dir / "locked");
    ASSERT_FALSE(list.ok());
    EXPECT_TRUE(list.error().is(ErrorKind::PermissionDenied)) << list.error().message();
    // The client goes on working after failed requests.
    EXPECT_TRUE(client.stat(dir.path()).ok());
}

TEST(RestrictedSFTP, ReadsWithSeekAcrossManyBuffers) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    auto sftp = testing::openSFTP(c);
    ASSERT_TRUE(sftp.client);
    ScratchDir dir(c, sftp.home);
    dir.run("seq 1 600000 > numbers");  // 4.5 MB
    std::string expected;
    for (int i = 1; i <= 600000; ++i) expected += std::to_string(i) + "\n";

    auto file = sftp.client->openRead(dir / "numbers");
    ASSERT_TRUE(file.ok()) << file.error().message();
    std::string got;
    std::string buffer(remote::kSFTPReadBuffer, '\0');
    for (;;) {
        // A read may return fewer bytes than asked for, so only `*n` bytes are appended; zero
        // marks the end of the file.
        auto n = (*file)->read(buffer.data(), buffer.size());
        ASSERT_TRUE(n.ok()) << n.error().message();
        if (*n == 0) break;
        got.append(buffer.data(), *n);
    }
    EXPECT_EQ(got.size(), expected.size());
    // Compared as a bool so that a mismatch does not print megabytes; the sizes above give the
    // readable hint.
    EXPECT_TRUE(got == expected);

    // Seeking back drops the read-ahead of the old position.
    const std::uint64_t offset = expected.size() - 1000;
    ASSERT_TRUE((*file)->seek(offset).ok());
    std::string tail;
    for (;;) {
        auto n = (*file)->read(buffer.data(), buffer.size());
        ASSERT_TRUE(n.ok());
        if (*n == 0) break;
        tail.append(buffer.data(), *n);
    }
    EXPECT_EQ(tail, expected.substr(offset));
    EXPECT_TRUE((*file)->close().ok());

    // A file left open is closed with its client; using it then fails.
    auto open = sftp.client->openRead(dir / "numbers");
    ASSERT_TRUE(open.ok());
    // The client object outlives this call and still owns its state, so the two uses below must
    // come back as errors.
    sftp.client->close();
    EXPECT_FALSE((*open)->read(buffer.data(), 10).ok());
    EXPECT_FALSE(sftp.client->stat(dir.path()).ok());
}

TEST(RestrictedSFTP, ManyClientsAndCommandsAtOnce) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    auto conn = c.dial();
    ASSERT_TRUE(conn.ok());
    // Each thread writes only to its own slot and the vector is not resized while they run, so no
    // lock is needed. Within a slot a later failure replaces an earlier one, and a success does
    // not clear it.
    std::vector<std::string> failures(12);
    {
        // The `jthread` destructors join at the end of this block, so `failures` is read only
        // after all threads are done.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < failures.size(); ++i) {
            threads.emplace_back([&, i] {
                for (int round = 0; round < 3; ++round) {
                    // Threads 0, 3, 6 and 9 run commands; the other eight open an SFTP client per
                    // round, all over the one connection.
                    if (i % 3 == 0) {
                        auto out = (*conn)->Run("echo " + std::to_string(i));
                        if (!out || *out != std::to_string(i)) failures[i] = "run: " + messageOf(out);
                        continue;
                    }
                    auto sftp = files::openRestrictedSFTP(**conn);
                    if (!sftp) {
                        failures[i] = "open: " + sftp.error().message();
                        return;
                    }
                    auto list = sftp->client->readDir(sftp->home);
                    if (!list) failures[i] = "list: " + list.error().message();
                }
            });
        }
    }
    for (const std::string& f : failures) EXPECT_EQ(f, "");
}

TEST(RestrictedSFTP, HomesThatCannotBeUsedOrAreLinks) {
    VELTRA_REQUIRE_CLUSTER();
    {
        ConnectedApp linked(tc::kLinkedHome);
        auto sftp = testing::openSFTP(linked);
        ASSERT_TRUE(sftp.client);
        // The home is reported as the link's target, so every path is measured against the
        // canonical directory.
        EXPECT_EQ(sftp.home, "/home/veltralink.real");
        // The link's own spelling is refused although it leads to the home: the text is compared
        // with the canonical home before links are followed.
        EXPECT_EQ(messageOf(files::resolveExistingPath(*sftp.client, sftp.home, "/home/veltralink")),
                  "文件管理仅允许访问用户目录");
        auto real = files::resolveExistingPath(*sftp.client, sftp.home, "/home/veltralink.real");
        EXPECT_EQ(real ? *real : messageOf(real), "/home/veltralink.real");
        auto listed = linked.app().ListFiles(linked.clusterID(), "");
        ASSERT_TRUE(listed.ok()) << listed.error().message();
        EXPECT_EQ(listed->Path, "/home/veltralink.real");
    }
    {
        ConnectedApp root(tc::kRootHome);
        auto conn = root.dial();
        ASSERT_TRUE(conn.ok());
        // With `/` as the home every path would lie inside it and the confinement would confine
        // nothing, so opening is refused outright.
        EXPECT_EQ(messageOf(files::openRestrictedSFTP(**conn)), "为保护集群文件，文件管理不允许使用根目录作为用户目录");
        EXPECT_EQ(messageOf(root.app().ListFiles(root.clusterID(), "")),
                  "为保护集群文件，文件管理不允许使用根目录作为用户目录");
        // Submitting a job meets the same refusal. The values are positional and must follow the
        // field order of `SubmitJobRequest`.
        jobs::SubmitJobRequest request{root.clusterID(), "x", "cpu", "", 1, 1, 1, 1, "", "", "", "true", "", ""};
        EXPECT_EQ(messageOf(root.app().SubmitJob(request)), "为保护集群文件，文件管理不允许使用根目录作为用户目录");
    }
}

TEST(RestrictedSFTP, CloseReleasesAWaitingCall) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    auto sftp = testing::openSFTP(c);
    ASSERT_TRUE(sftp.client);
    ScratchDir dir(c, sftp.home);
    dir.run("mkfifo pipe");

    // The server's open of a pipe without a writer hangs until closed.
    std::jthread closer([&sftp] {
        // The pause lets `openRead` below reach its wait first, so that the close meets a call in
        // progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sftp.client->close();
    });
    const auto start = std::chrono::steady_clock::now();
    auto opened = sftp.client->openRead(dir / "pipe");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(messageOf(opened), "SFTP 会话已关闭");
    // The close comes after half a second; the rest of the five seconds is slack for a slow
    // machine.
    EXPECT_LT(waited, std::chrono::seconds(5));
    closer.join();

    // Give the server's reader a writer (which may meet a reader that has
    // gone already); the connection goes on working.
    dir.run("timeout 10 sh -c 'echo x > pipe' 2>/dev/null");
    EXPECT_EQ(c.run("echo still here"), "still here");
    // The first client stays closed, so a new one is opened on the same connection.
    auto again = testing::openSFTP(c);
    ASSERT_TRUE(again.client);
    EXPECT_TRUE(again.client->stat(dir.path()).ok());
}

TEST(RestrictedSFTP, ClosedConnection) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    auto conn = c.dial();
    ASSERT_TRUE(conn.ok());
    auto sftp = files::openRestrictedSFTP(**conn);
    ASSERT_TRUE(sftp.ok());
    (*conn)->Close();
    EXPECT_EQ(messageOf(files::openRestrictedSFTP(**conn)), "连接已断开");
    // This client was opened before the connection closed; its requests must fail too, not only
    // new opens.
    EXPECT_FALSE(sftp->client->stat(sftp->home).ok());
}

}  // namespace
}  // namespace veltra
