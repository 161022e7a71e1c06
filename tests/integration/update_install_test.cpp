// Installation end to end on this machine: a stand-in client stages a
// package and exits; the installer script swaps the executables and starts
// the new one, or brings the old one back.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/eventually.hpp"
#include "tests/support/file_contents.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_cluster.hpp"
#include "tests/support/zip_builder.hpp"
#include "update/install.hpp"

namespace veltra::update {
namespace {

using testing::ZIPEntry;
namespace fs = std::filesystem;

// A client that notes in "started" next to itself that it ran.
std::string client(const std::string& mark) {
    // The script appends, so a second start would add a second line; comparing "started" with a
    // single line therefore also proves a single start.
    return "#!/bin/sh\necho " + mark + " >> \"$(dirname \"$0\")/started\"\n";
}

std::string readFile(const std::string& path) { return testing::fileContents(path); }

// Holds an old client in program_ and a package in cache_, and runs the probe on them. The
// installer script goes on after the probe has exited, so a test that expects a swap must poll for
// "started" and installerGone() before it looks at the files.
class Installation : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(program_);
        fs::create_directories(cache_);
        std::ofstream(target_) << client("old");
        // A file made by ofstream has no execute bit, and the old client must be able to run when
        // it is brought back.
        fs::permissions(target_, fs::perms(0755));
    }

    std::string package(const std::vector<ZIPEntry>& entries) {
        const std::string path = cache_ + "/Veltra-905-linux-x64.zip";
        testing::writeZIP(path, entries);
        return path;
    }

    // Runs the stand-in client (as `user` when given); its exit status and error output.
    std::pair<int, std::string> install(const std::string& zip, const std::string& user = "") {
        // The single quotes carry paths with spaces through the shell that popen starts; a path
        // holding a single quote would break the command.
        std::string command = std::string(VELTRA_INSTALL_PROBE) + " '" + cache_ + "' '" + zip + "' '" + target_ + "'";
        if (!user.empty()) command = "runuser -u " + user + " -- " + command;
        std::string out;
        FILE* p = ::popen((command + " 2>&1").c_str(), "r");
        char buf[512];
        // Reading ends when no process holds the write end of the pipe any more, so an installer
        // that kept the probe's output open would hold up this loop.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        const int status = ::pclose(p);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        // -1 marks a shell that did not exit normally. Trailing newlines are gone by now, so
        // messages compare without them.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    }

    // True once the installer script has deleted itself.
    bool installerGone() {
        for (const auto& e : fs::directory_iterator(cache_)) {
            if (e.path().filename().string().starts_with("apply-update-")) return false;
        }
        // Also true when no script was ever written, which is why the swap tests require "started"
        // as well.
        return true;
    }
    std::vector<std::string> stagingRoots() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(cache_)) {
            const std::string name = e.path().filename().string();
            // The script shares the "apply-" prefix with the staging directories: apply-x1 would
            // be listed here, apply-update-x1 would not.
            if (name.starts_with("apply-") && !name.starts_with("apply-update-")) out.push_back(name);
        }
        return out;
    }

    testing::TempDir dir_;
    const std::string program_ = (dir_.path() / "program").string();
    const std::string cache_ = (dir_.path() / "cache").string();
    const std::string target_ = program_ + "/veltra";
};

TEST_F(Installation, TheStagedClientReplacesTheOldOneAndStarts) {
    // Two entries are named veltra and a text file precedes both. Expecting "new" below pins the
    // choice to the first entry with the client's name, not the first file or the last match.
    ZIPEntry first = ZIPEntry::file("first/veltra", client("new"));
    first.mode = 0;  // archived without permission bits
    const auto [status, output] = install(package(
        {ZIPEntry::file("readme.txt", "notes"), first, ZIPEntry::file("second/veltra", client("second"), 0755)}));
    ASSERT_EQ(status, 0) << output;
    // The new client's start alone is not enough: the checks below look at what the script leaves
    // behind, so it must have finished too.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(program_ + "/started") && installerGone(); },
                                    std::chrono::seconds(15)));
    EXPECT_EQ(readFile(program_ + "/started"), "new\n");
    EXPECT_EQ(readFile(target_), client("new"));
    EXPECT_FALSE(fs::exists(target_ + ".update-backup"));
    EXPECT_TRUE(stagingRoots().empty());
    EXPECT_TRUE(fs::exists(cache_ + "/Veltra-905-linux-x64.zip"));
    UpdateSettings settings;
    settings.cacheDirectory = cache_;
    EXPECT_EQ(takeInstallFailure(settings), "");
}

// Whatever keeps the new client from running, the old one comes back and
// starts, and the message reaches the user through the note it finds.
TEST_F(Installation, AnUpdateThatDoesNotTakeBringsTheOldClientBackWithAMessage) {
    const std::string noStart = "上次更新未能完成：新版本无法启动，已恢复原来的版本";
    const struct {
        std::string what;
        std::string staged;
        bool blockBackup;
        std::string message;
    } cases[] = {
        {"cannot be executed", "#!/nonexistent/interpreter\n", false, noStart},
        {"exits with a failure", "#!/bin/sh\nexit 3\n", false, noStart},
        {"crashes", "#!/bin/sh\nkill -SEGV $$\n", false, noStart},
        {"the old one cannot be set aside", client("new"), true, "上次更新未能完成：无法备份当前程序，程序未作改动"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Opening an existing file truncates it and keeps its mode, so the client stays executable
        // from case to case.
        std::ofstream(target_) << client("old");
        // A leftover file would satisfy the wait below at once, and the appended line would make
        // it "old" twice.
        fs::remove(program_ + "/started");
        if (c.blockBackup) {
            // A directory occupies the backup path, and its child keeps it from being removed as
            // an empty one.
            fs::create_directories(target_ + ".update-backup/kept");
        }
        const auto [status, output] = install(package({ZIPEntry::file("veltra", c.staged, 0755)}));
        // The probe still reports success, because these failures happen later, in the script.
        ASSERT_EQ(status, 0) << output;
        ASSERT_TRUE(testing::eventually([&] { return fs::exists(program_ + "/started") && installerGone(); },
                                        std::chrono::seconds(15)));
        EXPECT_EQ(readFile(program_ + "/started"), "old\n");
        EXPECT_EQ(readFile(target_), client("old"));
        EXPECT_TRUE(stagingRoots().empty());
        // What remains in the blocked case is the test's own directory; in the others no backup
        // may be left.
        EXPECT_EQ(fs::exists(target_ + ".update-backup"), c.blockBackup);
        fs::remove_all(target_ + ".update-backup");

        UpdateSettings settings;
        settings.cacheDirectory = cache_;
        EXPECT_EQ(takeInstallFailure(settings), c.message);
        EXPECT_EQ(takeInstallFailure(settings), "");  // told once
    }
}

TEST_F(Installation, AnUnwritableProgramDirectoryFailsBeforeAnythingIsUnpacked) {
    const std::string zip = package({ZIPEntry::file("veltra", client("new"), 0755)});
    std::string user;
    if (::geteuid() == 0) {
        // Root writes everywhere: run the client as one of the test cluster's users.
        const passwd* pw = ::getpwnam(testing::cluster::kUser1.user.c_str());
        if (pw == nullptr) GTEST_SKIP() << "no user " << testing::cluster::kUser1.user << " (testing/cluster up)";
        // Copied because getpwnam returns storage that a later lookup may overwrite.
        user = pw->pw_name;
        // The other user must be able to pass through the temporary directory. The program
        // directory stays root's, so that user cannot write there.
        fs::permissions(dir_.path(), fs::perms(0755));
        // With the cache handed over, the program directory is the one place left that refuses
        // writing.
        ASSERT_EQ(::chown(cache_.c_str(), pw->pw_uid, pw->pw_gid), 0);
    } else {
        fs::permissions(program_, fs::perms(0555));
    }
    const auto [status, output] = install(zip, user);
    // Deleting the files inside needs write permission on the directory again.
    fs::permissions(program_, fs::perms(0755));
    // 1 is the probe's code for a refused installation; wrong usage would give 2.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output, "当前程序目录不可写，请以有权限的用户运行，或手动安装更新");
    EXPECT_TRUE(stagingRoots().empty());
    EXPECT_TRUE(installerGone());
    EXPECT_EQ(readFile(target_), client("old"));
}

}  // namespace
}  // namespace veltra::update
