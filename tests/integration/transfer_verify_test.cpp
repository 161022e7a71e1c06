// The check after each file against the test cluster: a copy whose bytes
// differ from the other side's is not put in place, and a cluster without
// sha256sum leaves the copy unchecked. The bodies run here with a check
// that first spoils one side's copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/random_id.hpp"
#include "files/download.hpp"
#include "files/download_many.hpp"
#include "files/file_digest.hpp"
#include "files/scp_upload.hpp"
#include "files/upload_many.hpp"
#include "tests/integration/transfer_fixture.hpp"
#include "tests/support/file_contents.hpp"
#include "tests/support/scripted_commands.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;
using testing::ConnectedApp;
using testing::leftovers;
using testing::ScratchDir;
using testing::TempDir;
using testing::writeLocal;
namespace fs = std::filesystem;

constexpr const char* kHome = "/home/veltra1";

// One body's events, on the thread that runs it.
struct Body {
    std::shared_ptr<TransferTask> task = std::make_shared<TransferTask>(randomID(), "cluster");
    std::vector<files::TransferProgress> events;

    files::TransferRun run(const std::shared_ptr<remote::RemoteConnection>& conn,
                           decltype(files::TransferRun::verify) verify) {
        return {task, conn, [this](const files::TransferProgress& p) { events.push_back(p); },
                20s,  5s,   std::move(verify)};
    }
    const files::TransferProgress& last() const { return events.back(); }
};

class TransferChecks : public ::testing::Test {
protected:
    void SetUp() override {
        VELTRA_REQUIRE_CLUSTER();
        auto conn = c.appConnection();
        ASSERT_TRUE(conn.ok()) << conn.error().message();
        conn_ = *conn;
    }

    // The real check, after `spoil` has changed one side's copy.
    decltype(files::TransferRun::verify) checkAfter(std::function<void(const std::string&, const std::string&)> spoil) {
        return [this, spoil](const std::string& localPath, const std::string& remotePath, std::int64_t size,
                             const std::function<void()>& started) {
            spoil(localPath, remotePath);
            return files::verifyCopy(*conn_, support_, localPath, remotePath, files::digestLimit(20s, size), {},
                                     started);
        };
    }

    ConnectedApp c;
    std::shared_ptr<remote::RemoteConnection> conn_;
    files::DigestSupport support_;
};

// Its first byte flipped, the size kept.
void flipFirstByte(const std::string& path) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    char first = 0;
    f.read(&first, 1);
    f.seekp(0);
    first = static_cast<char>(first ^ 0x55);
    f.write(&first, 1);
}

TEST_F(TransferChecks, ADownloadWhoseBytesDifferIsNotSaved) {
    ScratchDir dir(c, kHome);
    TempDir local;
    dir.run("head -c 3000000 /dev/urandom > data.bin");
    const fs::path chosen = local.path() / "data.bin";
    std::ofstream(chosen) << "old";  // a file the download would replace

    Body body;
    files::downloadFile(
        body.run(conn_, checkAfter([](const std::string& localPath, const std::string&) { flipFirstByte(localPath); })),
        dir / "data.bin", chosen.string(), 3000000);
    EXPECT_EQ(body.last().Status, "failed");
    EXPECT_EQ(body.last().Message, "SHA-256 校验失败：本地与远端文件的内容不一致，未保存下载文件");
    EXPECT_EQ(body.last().Verified, false);
    EXPECT_EQ(body.events[body.events.size() - 2].Message, "正在校验 SHA-256");
    EXPECT_EQ(testing::fileContents(chosen), "old");
    EXPECT_TRUE(leftovers(local.path()).empty());
}

TEST_F(TransferChecks, AnUploadWhoseBytesDifferIsNotPutInPlace) {
    ScratchDir dir(c, kHome);
    TempDir local;
    const fs::path source = local.path() / "data.bin";
    writeLocal(source, 3000000, 11);
    dir.run("printf old > data.bin");

    Body body;
    const files::UploadRequest request{source.string(),  dir.path(), files::uploadTempName(body.task->id()),
                                       dir / "data.bin", 3000000,    0644};
    files::uploadFileSCP(body.run(conn_, checkAfter([&](const std::string&, const std::string& remotePath) {
                                      // The temporary file the sink wrote, before it takes the target's name.
                                      EXPECT_EQ(c.run("printf X | dd of=" + quoteShellWord(remotePath) +
                                                      " conv=notrunc status=none && echo spoilt"),
                                                "spoilt");
                                  })),
                         request);
    EXPECT_EQ(body.last().Status, "failed");
    EXPECT_EQ(body.last().Message, "SHA-256 校验失败：本地与远端文件的内容不一致，远端文件未改动");
    EXPECT_EQ(body.last().Verified, false);
    EXPECT_EQ(dir.run("ls -A"), "data.bin");
    EXPECT_EQ(dir.run("cat data.bin"), "old");
}

TEST_F(TransferChecks, WithoutSHA256SumBothDirectionsCompleteUnchecked) {
    ScratchDir dir(c, kHome);
    TempDir local;
    const fs::path source = local.path() / "data.bin";
    writeLocal(source, 100000, 12);
    // The cluster's answers to the check come from a script: no sha256sum, asked once.
    testing::ScriptedCommands without({{files::kSHA256SumPresentCommand, testing::exitedWith(1)}});
    auto unchecked = [&](const std::string& localPath, const std::string& remotePath, std::int64_t size,
                         const std::function<void()>& started) {
        return files::verifyCopy(without, support_, localPath, remotePath, files::digestLimit(20s, size), {}, started);
    };

    Body up;
    files::uploadFileSCP(up.run(conn_, unchecked), {source.string(), dir.path(), files::uploadTempName(up.task->id()),
                                                    dir / "data.bin", 100000, std::nullopt});
    EXPECT_EQ(up.last().Status, "completed") << up.last().Message;
    EXPECT_EQ(up.last().Verified, std::nullopt);
    EXPECT_EQ(files::toJSON(up.last())["verified"], nullptr);

    Body down;
    const fs::path back = local.path() / "back.bin";
    files::downloadFile(down.run(conn_, unchecked), dir / "data.bin", back.string(), 100000);
    EXPECT_EQ(down.last().Status, "completed") << down.last().Message;
    EXPECT_EQ(down.last().Verified, std::nullopt);
    for (const auto* body : {&up, &down}) {
        for (const auto& e : body->events) EXPECT_NE(e.Message, "正在校验 SHA-256");  // nothing was checked
    }
    EXPECT_EQ(testing::localSHA256(back), testing::localSHA256(source));
}

// Each file of a many-file transfer is checked: one whose digests differ
// fails alone and is not put in place, and the final `verified` sums them.
TEST_F(TransferChecks, EveryFileOfAManyFileTransferIsChecked) {
    ScratchDir dir(c, kHome);
    dir.run(
        "mkdir -p tree/sub && head -c 200000 /dev/urandom > tree/a.bin && head -c 300000 /dev/urandom > tree/b.bin"
        " && printf c > tree/sub/c.txt");
    files::TransferConflicts noQuestions([](const files::TransferConflict&) { ADD_FAILURE() << "no target exists"; });
    auto real = checkAfter([](const std::string&, const std::string&) {});

    struct Case {
        const char* what;
        // What the check of b.bin does: spoils the local copy, or cannot check.
        bool spoil;
        bool unchecked;
        const char* status;
        std::optional<bool> verified;
    };
    for (const Case& k : {Case{"every file checked", false, false, "completed", true},
                          Case{"one file differs", true, false, "failed", false},
                          Case{"one file not checked", false, true, "completed", std::nullopt}}) {
        SCOPED_TRACE(k.what);
        TempDir local;
        auto check = [&](const std::string& localPath, const std::string& remotePath, std::int64_t size,
                         const std::function<void()>& started) -> files::Verification {
            if (!remotePath.ends_with("/b.bin")) return real(localPath, remotePath, size, started);
            if (k.unchecked) return {};
            if (k.spoil) flipFirstByte(localPath);
            return real(localPath, remotePath, size, started);
        };
        Body body;
        files::downloadMany(body.run(conn_, check), noQuestions, {{{dir / "tree", "tree"}}, local.path().string()});
        EXPECT_EQ(body.last().Status, k.status) << body.last().Message;
        EXPECT_EQ(body.last().Verified, k.verified);
        EXPECT_EQ(body.last().FilesDone, 3);
        EXPECT_TRUE(fs::exists(local.path() / "tree" / "a.bin"));
        EXPECT_EQ(testing::fileContents(local.path() / "tree" / "sub" / "c.txt"), "c");
        EXPECT_EQ(fs::exists(local.path() / "tree" / "b.bin"), !k.spoil);
        if (k.spoil) {
            EXPECT_EQ(
                body.last().Message,
                "1 个文件下载失败，第一项：tree/b.bin: SHA-256 校验失败：本地与远端文件的内容不一致，未保存下载文件；"
                "已完成 2 个文件");
        }
        EXPECT_TRUE(leftovers(local.path() / "tree").empty());
    }

    // Up again, each file checked on arrival; one that differs stays out.
    TempDir local;
    fs::create_directories(local.path() / "up" / "sub");
    writeLocal(local.path() / "up" / "a.bin", 100000, 21);
    writeLocal(local.path() / "up" / "sub" / "b.bin", 100000, 22);
    dir.run("mkdir back");
    Body up;
    files::uploadMany(up.run(conn_, checkAfter([&](const std::string&, const std::string& remotePath) {
                                 if (remotePath.find("/sub/") == std::string::npos) return;
                                 EXPECT_EQ(c.run("printf X | dd of=" + quoteShellWord(remotePath) +
                                                 " conv=notrunc status=none && echo spoilt"),
                                           "spoilt");
                             })),
                      noQuestions, {{(local.path() / "up").string()}, dir / "back"});
    EXPECT_EQ(up.last().Status, "failed") << up.last().Message;
    EXPECT_EQ(up.last().Verified, false);
    EXPECT_EQ(dir.run("cd back/up && find . | LC_ALL=C sort"), ".\n./a.bin\n./sub");
    EXPECT_EQ(dir.run("sha256sum < back/up/a.bin | cut -c1-64"), testing::localSHA256(local.path() / "up" / "a.bin"));
}

}  // namespace
}  // namespace veltra
