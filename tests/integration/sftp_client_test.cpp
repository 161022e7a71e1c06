// SFTPClient against the test cluster's OpenSSH: the requests files, user
// templates and the ledger build on, and what a stalled link does to them.
#include "remote/sftp_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/shell_quote.hpp"
#include "tests/support/dialed_connection.hpp"
#include "tests/support/tcp_relay.hpp"

namespace veltra::remote {
namespace {

using namespace std::chrono_literals;

// Success gets a text of its own, so a request that was expected to fail but went through shows up
// as a plain string mismatch.
std::string failure(const Status& s) { return s ? "(succeeded)" : s.error().message(); }
// The value is dropped, which lets requests with different result types share one table of
// strings.
template <typename T>
std::string failure(const Result<T>& r) {
    return r ? "(succeeded)" : r.error().message();
}

// Bytes that show any reordering: every 4-byte word is its own offset, mixed.
std::string patterned(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::mt19937 rng(seed);
    // Byte `i` takes byte `i % 4` of its own offset, and the random part changes only the low four
    // bits. At offset 0x12345 the remainder is 1, the shift by 8 gives 0x123, the cast keeps 0x23,
    // and the high digit 2 survives the mixing. The generator's sequence is fixed by the standard,
    // so one seed gives the same bytes on every run.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i >> ((i % 4) * 8)) ^ (rng() & 0x0F));
    return out;
}

// Every test gets its own connection, scratch directory and client. `remote` looks at the same
// directory through a shell command, which gives a second view of what the SFTP requests did.
class SFTPRequests : public ::testing::Test {
protected:
    void SetUp() override {
        VELTRA_REQUIRE_CLUSTER();
        conn = testing::dialTestUser();
        // A fatal failure in `SetUp` skips the test body but `TearDown` still runs, so the latter
        // has to cope with members that were not set.
        ASSERT_NE(conn, nullptr);
        // The remote shell expands `$HOME`, so `dir` is an absolute path and works in SFTP
        // requests as well as in commands.
        auto made = conn->Run("mktemp -d \"$HOME/veltra-sftp-XXXXXX\"");
        ASSERT_TRUE(made.ok()) << made.error().message();
        dir = *made;
        client = open();
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        if (client) client->close();
        // A directory name exists only once the connection does, so this check also guards `conn`.
        // The `chmod` comes first because `rm` cannot empty a directory its owner may not write
        // to, and the `;` lets `rm` run even if `chmod` fails.
        if (!dir.empty()) (void)conn->Run("chmod -R u+rwx " + quoteShellWord(dir) + "; rm -rf " + quoteShellWord(dir));
    }

    // `requestLimit` bounds the later requests of the client, while the five seconds apply to
    // opening it. A failure is recorded here and returned as null, so callers still have to check
    // the pointer.
    std::unique_ptr<SFTPClient> open(std::chrono::milliseconds requestLimit = kCommandTimeout) {
        auto c = (*conn->SSHClient())->openSFTP(deadlineAfter(5s), requestLimit);
        EXPECT_TRUE(c.ok()) << c.error().message();
        return c ? std::move(c).value() : nullptr;
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // Errors come back in angle brackets in place of the output, so a comparison with the expected
    // output fails and shows the cause.
    std::string remote(const std::string& command) {
        auto out = conn->Run("cd " + quoteShellWord(dir) + " && " + command);
        return out ? *out : "<" + out.error().message() + ">";
    }
    // Opens the file afresh through the given client and reads to the end; an error at any point
    // replaces the whole contents with its bracketed message.
    std::string contents(SFTPClient& c, const std::string& name) {
        auto file = c.openRead(path(name));
        if (!file) return "<" + file.error().message() + ">";
        std::string out;
        std::string buffer(kSFTPReadBuffer, '\0');
        for (;;) {
            auto n = (*file)->read(buffer.data(), buffer.size());
            if (!n) return "<" + n.error().message() + ">";
            if (*n == 0) return out;
            out.append(buffer.data(), *n);
        }
    }

    // Members are destroyed in reverse order, so the client goes before the test lets go of the
    // connection it runs over.
    std::shared_ptr<RemoteConnection> conn;
    std::string dir;
    std::unique_ptr<SFTPClient> client;
};

TEST_F(SFTPRequests, OverLongPathsAreRefusedBeforeAnythingIsSentAndTheConnectionGoesOn) {
    struct Case {
        std::size_t length;
        bool refused;  // at once, by the client; else the server answers as it will
    };
    // 4096 is the last length that is sent and 4097 the first that is not.
    for (const Case& c : std::vector<Case>{{4096, false}, {4097, true}, {33'000, true}, {40'000, true}}) {
        std::string longPath = dir + "/";
        // The padding makes the whole path, directory included, exactly `c.length` bytes. It is
        // one single name, far beyond the 255 bytes that Linux file systems commonly allow, so
        // even the 4096-byte path is not expected to create anything.
        longPath += std::string(c.length - longPath.size(), 'a');
        // The two renames put the long path on different sides, as target and as source, so both
        // arguments are covered.
        const std::vector<std::pair<std::string, std::string>> results{
            {"realPath", failure(client->realPath(longPath))},
            {"lstat", failure(client->lstat(longPath))},
            {"makeDir", failure(client->makeDir(longPath))},
            {"openRead", failure(client->openRead(longPath))},
            {"openWrite", failure(client->openWrite(longPath, {}))},
            {"rename", failure(client->rename(path("x"), longPath))},
            {"posixRename", failure(client->posixRename(longPath, path("x")))},
            {"removeFile", failure(client->removeFile(longPath))},
        };
        for (const auto& [request, message] : results) {
            // Comparing two bools checks both directions: a long path must get this message, and
            // the 4096-byte one must not.
            EXPECT_EQ(message == "路径过长（超过 4096 字节）", c.refused)
                << request << " " << c.length << ": " << message;
        }
        // The same client and the connection still work.
        EXPECT_TRUE(client->stat(dir).ok()) << c.length;
        EXPECT_EQ(remote("echo still"), "still") << c.length;
    }
}

TEST_F(SFTPRequests, OpenForWritingWithEachFlag) {
    struct Case {
        std::string what;
        std::string existing;  // empty: no file
        // An empty set of flags still creates a missing file; `create` has to be switched off by
        // name.
        SFTPWriteFlags flags;
        std::uint32_t mode;
        std::string written;
        std::string want;  // the file's contents afterwards, or "<error>"
        std::string wantMode;
    };
    // The umask row asks for 0666 and gets 0644, as a umask of 022 removes the write bits of group
    // and others. The row without truncate writes two bytes over ten, so `ab` replaces `01` and
    // `23456789` stays.
    const std::vector<Case> cases{
        {"create a new file", "", {}, 0644, "new", "new", "644"},
        {"create with owner-only permissions", "", {}, 0600, "x", "x", "600"},
        {"the server's umask applies", "", {}, 0666, "x", "x", "644"},
        {"exclusive create of a new file", "", {.exclusive = true}, 0600, "only", "only", "600"},
        {"exclusive create of an existing file fails", "old", {.exclusive = true}, 0600, "", "服务器未能完成操作", ""},
        {"without truncate, bytes are overwritten in place", "0123456789", {}, 0644, "ab", "ab23456789", "644"},
        {"truncate empties first", "0123456789", {.truncate = true}, 0644, "ab", "ab", "644"},
        {"append writes at the end", "old,", {.append = true}, 0644, "new", "old,new", "644"},
        {"without create a missing file is not found", "", {.create = false}, 0644, "", "文件或文件夹不存在", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each row has a file name of its own, so no row sees what an earlier one left behind.
        const std::string name = "f" + std::to_string(n++);
        // `printf %s` adds no newline, so the file holds exactly the bytes the row names.
        if (!c.existing.empty()) remote("printf %s " + quoteShellWord(c.existing) + " > " + name);
        auto file = client->openWrite(path(name), c.flags, c.mode);
        // For rows that fail to open, `want` holds the error message. A row that expected contents
        // fails here as well, because the message differs from them.
        if (!file) {
            EXPECT_EQ(file.error().message(), c.want) << c.what;
            if (!c.existing.empty()) {
                EXPECT_EQ(contents(*client, name), c.existing) << c.what << ": left as it was";
            }
            continue;
        }
        EXPECT_TRUE((*file)->write(c.written).ok()) << c.what;
        // The file is closed before it is read back, since a failed write may only be reported at
        // this point.
        EXPECT_TRUE((*file)->close().ok()) << c.what;
        EXPECT_EQ(contents(*client, name), c.want) << c.what;
        EXPECT_EQ(remote("stat -c %a " + name), c.wantMode) << c.what;
    }
    EXPECT_TRUE(client->openWrite(path("missing-dir/f"), {}).error().is(ErrorKind::NotFound));
}

TEST_F(SFTPRequests, PipelinedWritesAndReadsKeepEveryByteInOrder) {
    // Pieces of odd sizes, small ones between, three times the write-ahead in all.
    const std::string data = patterned(3 * kSFTPWriteAhead + 12345, 7);
    auto file = client->openWrite(path("big"), {.truncate = true}, 0600);
    ASSERT_TRUE(file.ok()) << file.error().message();
    // Taken in turn, the pieces start at offsets 0, 1, 4194305 and 4194308, so the large ones
    // begin off any round boundary.
    const std::vector<std::size_t> pieces{1, 4 << 20, 3, (1 << 20) + 7};
    for (std::size_t at = 0, i = 0; at < data.size(); ++i) {
        const std::size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
        ASSERT_TRUE((*file)->write(data.substr(at, n)).ok()) << at;
        at += n;
    }
    // Written bytes may still be on their way until the flush, so the size asked for next is
    // settled only after it.
    ASSERT_TRUE((*file)->flush().ok());
    auto info = (*file)->stat();
    ASSERT_TRUE(info.ok()) << info.error().message();
    EXPECT_EQ(info->size, data.size());
    EXPECT_TRUE(info->isRegular());
    EXPECT_EQ(info->mode(), 0600U);
    ASSERT_TRUE((*file)->close().ok());
    EXPECT_EQ(remote("wc -c < big"), std::to_string(data.size()));
    EXPECT_TRUE(contents(*client, "big") == data) << "the bytes read back differ from those written";

    // Reading from an offset, with small buffers.
    auto reader = client->openRead(path("big"));
    ASSERT_TRUE(reader.ok());
    ASSERT_TRUE((*reader)->seek(data.size() - 10).ok());
    char tail[64];
    // The buffer has room for 64 bytes but only 10 are left: the read comes back short, and the
    // next one returns zero for the end.
    auto n = (*reader)->read(tail, sizeof tail);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(std::string(tail, *n), data.substr(data.size() - 10));
    EXPECT_EQ(*(*reader)->read(tail, sizeof tail), 0U);
}

// Files of one client read in turn (as the ranges of a download do), each
// with reads that leave part of an answer over for the next: every file
// keeps its own bytes.
TEST_F(SFTPRequests, FilesOfOneClientReadInTurnKeepTheirBytes) {
    constexpr std::size_t kSize = 6 << 20;
    const std::vector<std::string> names{"a.bin", "b.bin", "c.bin"};
    std::vector<std::string> want;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The index serves as seed, so the files differ in their low bits even at equal offsets
        // and a block taken from the wrong file shows.
        want.push_back(patterned(kSize, static_cast<std::uint32_t>(i)));
        auto file = client->openWrite(path(names[i]), {});
        ASSERT_TRUE(file.ok()) << failure(file);
        ASSERT_TRUE((*file)->write(want.back()).ok());
        ASSERT_TRUE((*file)->close().ok());
    }
    std::vector<std::unique_ptr<SFTPFile>> files;
    for (const std::string& name : names) {
        auto file = client->openRead(path(name));
        ASSERT_TRUE(file.ok()) << failure(file);
        files.push_back(std::move(file).value());
    }
    std::vector<std::string> got(names.size());
    std::string buffer(100'000, '\0');  // not a whole number of libssh2's 30,000-byte reads
    for (bool more = true; more;) {
        more = false;
        for (std::size_t i = 0; i < files.size(); ++i) {
            // A finished file is passed over while the others go on; `more` stays false only in
            // the round where every file is complete.
            if (got[i].size() == kSize) continue;
            // 100,000 bytes take three answers of 30,000 and 10,000 of a fourth, whose rest has to
            // wait while the other files are read.
            auto n = files[i]->read(buffer.data(), buffer.size());
            ASSERT_TRUE(n.ok()) << names[i] << " at " << got[i].size() << ": " << failure(n);
            got[i].append(buffer.data(), *n);
            more = true;
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << names[i];
}

TEST_F(SFTPRequests, AWriteTheServerRefusesIsReportedAndSticks) {
    // The server's writes fail: /dev/full answers every write with ENOSPC.
    auto file = client->openWrite("/dev/full", {.create = false});
    ASSERT_TRUE(file.ok()) << file.error().message();
    Status first = (*file)->write(std::string(100'000, 'x'));
    // A write can return before the server has answered, so the refusal may surface in the write
    // or only in the flush; whichever comes first is kept.
    Status flushed = first ? (*file)->flush() : first;
    ASSERT_FALSE(flushed.ok());
    EXPECT_EQ(flushed.error().message(), "服务器未能完成操作");
    // The error stays with the file: later writes and the close repeat it, so a caller that checks
    // only the close still learns of the loss.
    EXPECT_EQ(failure((*file)->write("more")), flushed.error().message());
    EXPECT_EQ(failure((*file)->close()), flushed.error().message());
    EXPECT_TRUE(client->stat(dir).ok());
}

TEST_F(SFTPRequests, AttributesPermissionsAndDirectories) {
    ASSERT_TRUE(client->makeDir(path("private"), 0700).ok());
    ASSERT_TRUE(client->makeDir(path("plain")).ok());
    EXPECT_EQ(failure(client->makeDir(path("plain"))), "服务器未能完成操作");  // exists
    // The time is set after the contents are written, because writing would move it again.
    remote("printf 12345 > private/f && touch -d @1700000000 private/f && ln -s private/f link");

    auto dirInfo = client->lstat(path("private"));
    ASSERT_TRUE(dirInfo.ok());
    EXPECT_TRUE(dirInfo->isDir());
    EXPECT_EQ(dirInfo->mode(), 0700U);
    EXPECT_EQ(client->lstat(path("plain"))->mode(), 0755U);  // 0777 less the umask

    // `lstat` describes the link itself and `stat` what it points to, hence a symlink here and a
    // regular file of 5 bytes below.
    auto link = client->lstat(path("link"));
    ASSERT_TRUE(link.ok());
    EXPECT_TRUE(link->isSymlink());
    auto target = client->stat(path("link"));
    ASSERT_TRUE(target.ok());
    EXPECT_TRUE(target->isRegular());
    EXPECT_EQ(target->size, 5U);
    EXPECT_EQ(target->modifiedAt, 1700000000);

    ASSERT_TRUE(client->setPermissions(path("private/f"), 0640).ok());
    EXPECT_EQ(remote("stat -c %a private/f"), "640");
    auto open = client->openRead(path("private/f"));
    ASSERT_TRUE(open.ok());
    // Permissions can be changed through the open handle too, even one opened for reading, since
    // the server asks for ownership and not for write access.
    ASSERT_TRUE((*open)->setPermissions(0604).ok());
    EXPECT_EQ((*open)->stat()->mode(), 0604U);
    ASSERT_TRUE((*open)->close().ok());

    EXPECT_EQ(failure(client->removeDir(path("private"))), "服务器未能完成操作");  // not empty
    // The file has to go first; `removeDir` does not empty a directory.
    ASSERT_TRUE(client->removeFile(path("private/f")).ok());
    ASSERT_TRUE(client->removeDir(path("private")).ok());
    EXPECT_TRUE(client->lstat(path("private")).error().is(ErrorKind::NotFound));
    EXPECT_TRUE(client->removeFile(path("private/f")).error().is(ErrorKind::NotFound));
}

TEST_F(SFTPRequests, PlainRenameNeverReplacesPosixRenameDoes) {
    remote("printf one > a && printf two > b && printf three > c");
    // OpenSSH's server refuses a plain rename onto an existing file: it is
    // the rename that never overwrites.
    EXPECT_EQ(failure(client->rename(path("a"), path("b"))), "服务器未能完成操作");
    EXPECT_EQ(remote("cat a b"), "onetwo");
    ASSERT_TRUE(client->rename(path("a"), path("new")).ok());
    // The text joins two outputs: `one` from the moved file, which has no newline, and the count 0
    // of entries still named `a`.
    EXPECT_EQ(remote("cat new; ls a 2>/dev/null | wc -l"), "one0");

    ASSERT_TRUE(client->posixRename(path("c"), path("b")).ok());
    EXPECT_EQ(remote("cat b; ls c 2>/dev/null | wc -l"), "three0");
    // The first rename used up `c`, so there is no source left; the failed attempt must leave `b`
    // as it was.
    EXPECT_TRUE(client->posixRename(path("c"), path("b")).error().is(ErrorKind::NotFound));
    EXPECT_EQ(remote("cat b"), "three");
}

TEST_F(SFTPRequests, AStalledServerFailsEachRequestWithinItsLimit) {
    // Only connections dialed through the relay's port can be frozen. The fixture's own connection
    // does not pass through it, so the clean-up is not affected.
    testing::TcpRelay relay(testing::cluster::kMainPort);
    auto viaRelay = testing::dialTestUser(relay.port());
    ASSERT_NE(viaRelay, nullptr);
    const std::string payload = patterned(3 << 20, 3);
    ASSERT_TRUE(viaRelay->Run("head -c 3000000 /dev/zero > " + quoteShellWord(path("data"))).ok());
    auto stalled = (*viaRelay->SSHClient())->openSFTP(deadlineAfter(5s), 700ms);
    ASSERT_TRUE(stalled.ok());
    auto reader = (*stalled)->openRead(path("data"));
    auto writer = (*stalled)->openWrite(path("written"), {});
    ASSERT_TRUE(reader.ok() && writer.ok());
    std::string buffer(kSFTPReadBuffer, '\0');
    // Reading a little before the freeze makes sure that the file was really being served when the
    // link stalls.
    ASSERT_TRUE((*reader)->read(buffer.data(), 1000).ok());

    relay.freeze();
    struct Step {
        std::string what;
        std::function<std::string()> run;
    };
    const std::vector<Step> steps{
        {"stat", [&] { return failure((*stalled)->stat(dir)); }},
        {"reads of an open file",
         [&] {  // the first may still find bytes that arrived before the link stalled
             for (int i = 0; i < 3; ++i) {
                 if (auto n = (*reader)->read(buffer.data(), buffer.size()); !n) return failure(n);
             }
             return std::string("(succeeded)");
         }},
        {"writes of an open file",
         [&] {
             Status s;
             // Early writes may succeed while they only fill the write-ahead. Eight payloads of 3
             // MiB push 24 MiB at the frozen link, and the flush catches what the writes did not
             // report.
             for (int i = 0; s && i < 8; ++i) s = (*writer)->write(payload);
             return failure(s ? (*writer)->flush() : s);
         }},
        {"opening another client", [&] { return failure((*viaRelay->SSHClient())->openSFTP(deadlineAfter(700ms))); }},
    };
    for (const Step& s : steps) {
        const auto start = Clock::now();
        const std::string message = s.run();
        const auto took = Clock::now() - start;
        // The message gives whole seconds, so the limit of 700 ms appears as one second.
        EXPECT_TRUE(message == "远端文件操作超过 1 秒没有响应，请检查集群状态" || message == "等待集群响应超时")
            << s.what << ": " << message;
        // The bound is the 700 ms limit with slack for a busy machine. It holds for each step
        // alone, so a request that timed out must not slow down the next.
        EXPECT_LT(took, 2500ms) << s.what;
    }
    (*stalled)->close();

    // Once the link moves again, the connection works as before.
    relay.thaw();
    // This is the connection that was frozen, not a new one: timed-out requests must not have
    // broken it.
    auto moving = viaRelay->Run("echo moving", 5s);
    EXPECT_EQ(moving ? *moving : failure(moving), "moving");
    auto fresh = (*viaRelay->SSHClient())->openSFTP(deadlineAfter(5s), 5s);
    ASSERT_TRUE(fresh.ok()) << fresh.error().message();
    EXPECT_TRUE((*fresh)->stat(dir).ok());
}

}  // namespace
}  // namespace veltra::remote
