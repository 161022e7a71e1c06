// Hostile remote paths through every operation that takes one: the file
// operations, the picker's listing, downloads, upload targets and the
// working directory of a submission. A sentinel tree outside the home, open
// to everyone, is reached from the home by ".." and by symbolic links at
// every depth; after all the operations it is exactly as it was, and no
// answer carries its contents.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "common/random_id.hpp"
#include "common/shell_quote.hpp"
#include "tests/integration/sftp_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/file_contents.hpp"

namespace veltra {
namespace {

using testing::ConnectedApp;
using testing::messageOf;
using testing::ScratchDir;
using testing::TempDir;
namespace fs = std::filesystem;
namespace tc = testing::cluster;

constexpr const char* kHome = "/home/veltra1";

// A directory outside every home that anyone may read, write and delete in,
// so that an escape would succeed and show.
class SentinelTree {
public:
    SentinelTree() : path_("/var/tmp/veltra-sentinel-" + randomID().substr(0, 8)), marker_("SENTINEL-" + randomID()) {
        const std::string p = quoteShellWord(path_);
        tc::runLocal("mkdir -p " + p + "/sub/deeper && for f in " + p + "/secret.txt " + p + "/sub/secret2.txt " + p +
                     "/sub/deeper/secret3.txt; do printf '%s' " + quoteShellWord(marker_) +
                     " > \"$f\"; done && chmod -R a+rwX " + p + " && chmod 1777 " + p);
        tc::runLocal("touch -d '2020-01-02 03:04:05' $(find " + p + ")");
    }
    ~SentinelTree() { tc::runLocal("rm -rf " + quoteShellWord(path_)); }
    SentinelTree(const SentinelTree&) = delete;
    SentinelTree& operator=(const SentinelTree&) = delete;

    const std::string& path() const { return path_; }
    const std::string& marker() const { return marker_; }
    // Every entry with its type, mode, size, modification time and contents.
    std::string snapshot() const {
        const std::string p = quoteShellWord(path_);
        return tc::runLocal("cd " + p +
                            " && find . -printf '%p %y %m %s %T@\\n' | sort && find . -type f | sort | "
                            "xargs -d '\\n' sha256sum");
    }

private:
    std::string path_;
    std::string marker_;
};

// The home's links out to the sentinel tree at depths 0, 1 and 2, as a last
// element and as a middle one, and hostile spellings of places outside the home.
std::vector<std::string> outsidePaths(const ScratchDir& dir, const std::string& sentinel) {
    return {
        sentinel,
        sentinel + "/secret.txt",
        dir / ("../../.." + sentinel),
        dir / ("a/b/../../../../.." + sentinel + "/sub"),
        std::string(kHome) + "/.." + std::string(kHome).substr(5) + "/../.." + sentinel,
        dir / "out0",
        dir / "out0/secret.txt",
        dir / "out0/sub",
        dir / "outfile",
        dir / "a/out1",
        dir / "a/out1/secret2.txt",
        dir / "a/b/out2",
        dir / "a/b/out2/secret3.txt",
        dir / "a/b/chain",
        dir / "a/b/chain/sub",
        dir / "rootlink",
        dir / ("rootlink" + sentinel),
        dir / "in/out1/deeper",
        "/",
        "//",
        "/home",
        "/home/veltra2",
        "/home/veltra1x",
        "..",
        "../veltra2",
        "~",
        "$HOME/..",
        " " + sentinel,
    };
}

// Makes the fixture inside the scratch directory afresh.
void makeLinks(ScratchDir& dir, const std::string& sentinel) {
    const std::string s = quoteShellWord(sentinel);
    EXPECT_EQ(
        dir.run("rm -rf ./* && mkdir -p a/b target && printf mine > mine.txt && ln -s " + s + " out0 && ln -s " + s +
                "/secret.txt outfile && ln -s " + s + "/sub a/out1 && ln -s " + s +
                "/sub/deeper a/b/out2 && ln -s ../../out0 a/b/chain && ln -s / rootlink && ln -s a in && echo ok"),
        "ok");
}

jobs::SubmitJobRequest jobIn(const std::string& clusterID, const std::string& workDir, const std::string& command) {
    return jobs::SubmitJobRequest{clusterID, "hostile", "debug", "00:05:00", 1,       1,  1,
                                  1,         "",        workDir, "",         command, "", ""};
}

std::string readLocal(const fs::path& file) { return testing::fileContents(file); }

// The transfer's last event once it is no longer running.
nlohmann::json transferEnd(ConnectedApp& c, const std::string& id) {
    nlohmann::json last;
    testing::eventually(
        [&] {
            for (const auto& e : c.host().events()) {
                if (e.name == "transfer:progress" && e.payload["id"] == id) last = e.payload;
            }
            return !last.is_null() && last["status"] != "running";
        },
        std::chrono::seconds(60));
    return last;
}

TEST(HostilePaths, NothingOutsideTheHomeIsReadWrittenMovedOrDeleted) {
    VELTRA_REQUIRE_CLUSTER();
    SentinelTree sentinel;
    const std::string before = sentinel.snapshot();
    ASSERT_NE(before.find("secret3.txt"), std::string::npos);

    ConnectedApp c;
    App& app = c.app();
    const std::string& id = c.clusterID();
    ScratchDir dir(c, kHome);
    TempDir local;
    const fs::path upload = local.path() / "upload.txt";
    std::ofstream(upload) << "uploaded";

    // Each operation gets the fixture afresh, so that one that (rightly)
    // removes a link cannot hide what the next would do through it.
    using Attempt = std::function<std::string(const std::string& path)>;
    const std::vector<std::pair<const char*, Attempt>> operations = {
        {"ListFiles",
         [&](const std::string& p) {
             auto r = app.ListFiles(id, p);
             if (!r) return r.error().message();
             std::string names;
             for (const auto& e : r->Entries) names += e.Name + "|";
             return "(listed " + r->Path + ": " + names + ")";
         }},
        {"CreateDirectory", [&](const std::string& p) { return messageOf(app.CreateDirectory(id, p, "made")); }},
        {"DeleteRemoteEntry", [&](const std::string& p) { return messageOf(app.DeleteRemoteEntry(id, p)); }},
        {"MoveRemoteEntry out",
         [&](const std::string& p) { return messageOf(app.MoveRemoteEntry(id, dir / "mine.txt", p)); }},
        {"MoveRemoteEntry in",
         [&](const std::string& p) { return messageOf(app.MoveRemoteEntry(id, p, dir / "target")); }},
        // Refused before its dialog: a save dialog shown fails the test.
        {"StartDownload", [&](const std::string& p) { return messageOf(app.StartDownload(id, p)); }},
        // The file is chosen first; the target is checked after.
        {"StartUpload",
         [&](const std::string& p) {
             c.host().answerDialogs({upload.string()});
             return messageOf(app.StartUpload(id, p));
         }},
        {"SubmitJob", [&](const std::string& p) { return messageOf(app.SubmitJob(jobIn(id, p, "cat secret.txt"))); }},
    };
    // Link entries themselves live in the home: deleting or moving one is
    // allowed and touches only the link.
    const std::set<std::string> linkEntries = {dir / "out0",     dir / "outfile",   dir / "a/out1",
                                               dir / "a/b/out2", dir / "a/b/chain", dir / "rootlink"};
    for (const auto& [name, attempt] : operations) {
        makeLinks(dir, sentinel.path());
        const bool onEntries = std::string_view(name).starts_with("DeleteRemoteEntry") ||
                               std::string_view(name) == "MoveRemoteEntry in";
        for (const std::string& path : outsidePaths(dir, sentinel.path())) {
            const std::string answer = attempt(path);
            EXPECT_EQ(answer.find(sentinel.marker()), std::string::npos) << name << " " << path << ": " << answer;
            EXPECT_EQ(answer.find("secret"), std::string::npos) << name << " " << path << ": " << answer;
            if (onEntries && linkEntries.contains(path)) continue;
            EXPECT_FALSE(answer.starts_with("(")) << name << " " << path << ": " << answer;
        }
        EXPECT_EQ(sentinel.snapshot(), before) << name;
    }
    for (const std::string& shown : c.host().dialogsShown()) EXPECT_EQ(shown, "open 选择要上传的文件");
}

// Links out of the home in the client's own places: the directory of the
// submitted jobs' scripts may not lead out of the home either.
TEST(HostilePaths, AJobsDirectoryLinkedOutOfTheHomeRefusesTheSubmission) {
    VELTRA_REQUIRE_CLUSTER();
    SentinelTree sentinel;
    const std::string before = sentinel.snapshot();
    ConnectedApp c(tc::kLinkedHome);
    const std::string home = c.run("printf %s \"$HOME\"");
    const std::string jobs = home + "/.corvane-client/jobs";
    const std::string kept = jobs + ".kept-" + randomID().substr(0, 6);
    c.run("mkdir -p " + quoteShellWord(home + "/.corvane-client") + " && { test ! -e " + quoteShellWord(jobs) +
          " || mv " + quoteShellWord(jobs) + " " + quoteShellWord(kept) + "; }");
    for (const std::string& target :
         {sentinel.path(), sentinel.path() + "/sub", sentinel.path() + "/new", std::string("/")}) {
        c.run("rm -f " + quoteShellWord(jobs) + " && ln -s " + quoteShellWord(target) + " " + quoteShellWord(jobs));
        EXPECT_EQ(messageOf(c.app().SubmitJob(jobIn(c.clusterID(), "", "true"))),
                  "提交作业失败: .corvane-client/jobs 指向用户目录之外，已阻止提交")
            << target;
        EXPECT_EQ(sentinel.snapshot(), before) << target;
    }
    c.run("rm -f " + quoteShellWord(jobs) + " && { test ! -e " + quoteShellWord(kept) + " || mv " +
          quoteShellWord(kept) + " " + quoteShellWord(jobs) + "; }");
}

// The home's ".veltra" linked out of the home: the core-hour ledger and the
// user templates in the tree it leads to are neither read nor written.
TEST(HostilePaths, ALinkedDotVeltraIsNeitherReadNorWritten) {
    VELTRA_REQUIRE_CLUSTER();
    SentinelTree sentinel;
    ConnectedApp c(tc::kLinkedHome);
    App& app = c.app();
    const std::string outside = quoteShellWord(sentinel.path() + "/dot-veltra");
    c.run("rm -rf ~/.veltra");
    auto added = app.AddCoreHourQuota({c.clusterID(), 4242, "outside entry"});
    ASSERT_TRUE(added.ok()) << messageOf(added);
    ASSERT_TRUE(added->Configured);
    ASSERT_EQ(c.run("mv ~/.veltra " + outside + " && mkdir " + outside + "/job-templates && printf '%s' " +
                    quoteShellWord(sentinel.marker()) + " > " + outside +
                    "/job-templates/sentinel-template.md && ln -s " + outside + " ~/.veltra && echo linked"),
              "linked");
    const std::string before = sentinel.snapshot();

    auto quota = app.GetCoreHourQuota(c.clusterID(), false);
    ASSERT_TRUE(quota.ok()) << messageOf(quota);
    EXPECT_FALSE(quota->Configured);
    EXPECT_EQ(quota->TotalCoreHours, 0);
    EXPECT_EQ(quota->Message, "核时配额目录必须是用户目录中的普通目录。");
    EXPECT_EQ(messageOf(app.AddCoreHourQuota({c.clusterID(), 1, "x"})), "核时配额目录必须是用户目录中的普通目录");
    auto catalogue = app.call("ListAvailableJobTemplates", nlohmann::json::array({c.clusterID()}));
    const std::string answer = catalogue ? catalogue->dump() : catalogue.error().message();
    EXPECT_EQ(answer.find("sentinel-template"), std::string::npos) << answer;
    EXPECT_EQ(answer.find(sentinel.marker()), std::string::npos) << answer;
    EXPECT_EQ(sentinel.snapshot(), before);
    c.run("rm -f ~/.veltra");
}

// Names that a shell would read as code or several words are ordinary names
// to every operation: nothing runs, and each lands exactly where asked.
TEST(HostilePaths, NamesWithShellCharactersAreOrdinaryNames) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    const std::string& id = c.clusterID();
    ScratchDir dir(c, kHome);
    TempDir local;
    const std::string pwned = "pwned-" + randomID().substr(0, 6);
    const std::vector<std::string> names = {
        "$(touch " + pwned + ")",
        "`touch " + pwned + "`",
        "; touch " + pwned + " #",
        "it's \"quoted\"",
        "back\\slash",
        "new\nline",
        "..dots..",
        "-rf",
        "* ?[a]",
        "tab\there",
    };
    const fs::path file = local.path() / "payload.txt";
    std::ofstream(file) << "payload";
    for (const std::string& name : names) {
        const std::string path = dir / name;
        ASSERT_EQ(messageOf(app.CreateDirectory(id, dir.path(), name)), "(succeeded)") << name;
        auto listed = app.ListFiles(id, path);
        ASSERT_TRUE(listed.ok()) << name << ": " << messageOf(listed);
        EXPECT_EQ(listed->Path, path);

        c.host().answerDialogs({file.string()});
        auto uploaded = app.StartUpload(id, path);
        ASSERT_TRUE(uploaded.ok()) << name << ": " << messageOf(uploaded);
        EXPECT_EQ(transferEnd(c, *uploaded)["status"], "completed") << name;
        const fs::path back = local.path() / "back.txt";
        c.host().answerDialogs({back.string()});
        auto downloaded = app.StartDownload(id, path + "/payload.txt");
        ASSERT_TRUE(downloaded.ok()) << name << ": " << messageOf(downloaded);
        EXPECT_EQ(transferEnd(c, *downloaded)["status"], "completed") << name;
        EXPECT_EQ(readLocal(back), "payload") << name;

        // The job runs in the directory; names that sbatch cannot take as
        // log paths are refused before anything is written.
        auto submitted = app.SubmitJob(jobIn(id, path, "pwd > where.txt"));
        if (name.find_first_of("\\\n") != std::string::npos) {
            EXPECT_EQ(messageOf(submitted), "工作目录包含不支持的字符") << name;
        } else {
            ASSERT_TRUE(submitted.ok()) << name << ": " << messageOf(submitted);
            EXPECT_TRUE(testing::eventually(
                [&] { return c.run("cat " + quoteShellWord(path + "/where.txt") + " 2>/dev/null") == path; },
                std::chrono::seconds(40)))
                << name;
        }

        auto moved = app.MoveRemoteEntry(id, path, dir / names.front());
        if (name != names.front()) {
            EXPECT_EQ(moved ? *moved : messageOf(moved), dir / names.front() + "/" + name);
            EXPECT_EQ(messageOf(app.DeleteRemoteEntry(id, dir / names.front() + "/" + name)), "(succeeded)") << name;
        }
    }
    EXPECT_EQ(messageOf(app.DeleteRemoteEntry(id, dir / names.front())), "(succeeded)");
    EXPECT_EQ(dir.run("ls -A | wc -l"), "0");
    EXPECT_EQ(c.run("find ~ -name " + quoteShellWord(pwned) + " | wc -l"), "0");
}

// What the page receives: the answer as JSON text (invalid UTF-8 replaced,
// as every host sends it) read back, or the error's message.
nlohmann::json pageCall(App& app, std::string_view operation, const nlohmann::json& args) {
    auto answer = app.call(operation, args);
    if (!answer) return answer.error().message();
    return nlohmann::json::parse(answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A name that is not UTF-8 beside the name the page would show for it (its
// bytes with U+FFFD): each is listed with its own exact path, and every
// operation given one acts on exactly that entry while the other stays.
TEST(HostilePaths, NamesThatAreNotUTF8AreAddressedByTheirExactBytes) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    const std::string& id = c.clusterID();
    ScratchDir dir(c, kHome);
    const std::string bad = "x\xFFy.txt", shown = "x\xEF\xBF\xBDy.txt";
    const std::string badDir = "d\xFF", shownDir = "d\xEF\xBF\xBD";
    const auto q = [](const std::string& name) { return quoteShellWord(name); };
    ASSERT_EQ(dir.run("mkdir target " + q(badDir) + " " + q(shownDir) + " && printf bad > " + q(bad) +
                      " && printf shown > " + q(shown) + " && printf in-bad > " + q(badDir + "/in.txt") +
                      " && printf in-shown > " + q(shownDir + "/in.txt") + " && echo made"),
              "made");
    const auto contents = [&](const std::string& name) { return dir.run("cat " + q(name) + " 2>&1 || echo missing"); };
    const auto rawPathOf = [](const nlohmann::json& listing, const std::string& path) {
        for (const auto& e : listing["entries"]) {
            if (e.value("rawPath", "") == path) return e;
        }
        return nlohmann::json();
    };
    const std::string exactBad = dir.path() + "/x" + std::string(1, '\0') + "ffy.txt";
    const std::string exactBadDir = dir.path() + "/d" + std::string(1, '\0') + "ff";

    // Both show the same name and path; only the exact path tells them apart.
    const nlohmann::json listing = pageCall(app, "ListFiles", {id, dir.path()});
    ASSERT_TRUE(listing.is_object()) << listing;
    for (const auto& [exact, name] : {std::pair{exactBad, shown}, std::pair{dir / shown, shown},
                                      std::pair{exactBadDir, shownDir}, std::pair{dir / shownDir, shownDir}}) {
        const nlohmann::json entry = rawPathOf(listing, exact);
        ASSERT_TRUE(entry.is_object()) << "no entry " << exact << " in " << listing;
        EXPECT_EQ(entry["name"], name);
        EXPECT_EQ(entry["path"], dir / name);
    }

    // Into the directory that is not UTF-8: its listing, a new directory and
    // an upload land in it alone.
    const nlohmann::json inside = pageCall(app, "ListFiles", {id, exactBadDir});
    ASSERT_TRUE(inside.is_object()) << inside;
    EXPECT_EQ(inside.value("rawPath", ""), exactBadDir);
    EXPECT_EQ(inside["path"], dir / shownDir);
    EXPECT_EQ(inside.value("rawParent", ""), dir.path());
    EXPECT_TRUE(rawPathOf(inside, exactBadDir + "/in.txt").is_object()) << inside;
    EXPECT_EQ(pageCall(app, "CreateDirectory", {id, exactBadDir, "made"}), nullptr);
    TempDir local;
    const fs::path upload = local.path() / "up.txt";
    std::ofstream(upload) << "uploaded";
    c.host().answerDialogs({upload.string()});
    const nlohmann::json uploadID = pageCall(app, "StartUpload", {id, exactBadDir});
    ASSERT_TRUE(uploadID.is_string() && !uploadID.get<std::string>().empty()) << uploadID;
    EXPECT_EQ(transferEnd(c, uploadID)["status"], "completed");
    EXPECT_EQ(dir.run("ls " + q(badDir) + " | tr '\\n' ' '; echo; ls " + q(shownDir)), "in.txt made up.txt \nin.txt");
    EXPECT_EQ(contents(badDir + "/up.txt"), "uploaded");

    // A download of the file that is not UTF-8 reads it, offered under the name shown.
    const fs::path saved = local.path() / "saved.txt";
    c.host().answerDialogs({saved.string()});
    const nlohmann::json downloadID = pageCall(app, "StartDownload", {id, exactBad});
    ASSERT_TRUE(downloadID.is_string() && !downloadID.get<std::string>().empty()) << downloadID;
    EXPECT_EQ(transferEnd(c, downloadID)["status"], "completed");
    EXPECT_EQ(readLocal(saved), "bad");
    EXPECT_EQ(c.host().dialogsShown().back(), "save 保存下载文件 " + shown);

    // Moving and deleting take exactly the entry named; the other stays as it was.
    EXPECT_EQ(pageCall(app, "MoveRemoteEntry", {id, exactBad, dir / "target"}), dir / ("target/" + shown));
    EXPECT_EQ(contents("target/" + bad), "bad");
    EXPECT_EQ(contents(shown), "shown");
    EXPECT_EQ(pageCall(app, "DeleteRemoteEntry", {id, dir.path() + "/target/x" + std::string(1, '\0') + "ffy.txt"}),
              nullptr);
    EXPECT_EQ(pageCall(app, "DeleteRemoteEntry", {id, exactBadDir}), nullptr);
    EXPECT_EQ(dir.run("ls -A target | wc -l; ls " + q(shownDir) + "; cat " + q(shown) + "; test -e " + q(badDir) +
                      " || echo gone"),
              "0\nin.txt\nshowngone");
    EXPECT_EQ(contents(shownDir + "/in.txt"), "in-shown");

    // Text that is no exact form is refused, and nothing is touched; a job
    // cannot run in a directory whose name the local store cannot keep.
    ASSERT_EQ(dir.run("mkdir " + q(badDir) + " && echo made"), "made");
    const std::string malformed = "路径编码无效，无法确定要操作的文件或文件夹";
    EXPECT_EQ(pageCall(app, "DeleteRemoteEntry", {id, dir.path() + "/x" + std::string(1, '\0') + "zzy.txt"}),
              malformed);
    EXPECT_EQ(pageCall(app, "DeleteRemoteEntry", {id, dir / shown + std::string(1, '\0')}), malformed);
    EXPECT_EQ(pageCall(app, "ListFiles", {id, exactBadDir + std::string(1, '\0') + "2f.."}), malformed);
    EXPECT_EQ(contents(shown), "shown");
    EXPECT_EQ(messageOf(app.SubmitJob(jobIn(id, exactBadDir, "true"))), "工作目录包含不支持的字符");
}

// A home that is "/" allows nothing; a home that is a link is worked on under
// its real path only, and a way to it through the link is outside.
TEST(HostilePaths, HomesThatAreRootOrALink) {
    VELTRA_REQUIRE_CLUSTER();
    const std::string refused = "为保护集群文件，文件管理不允许使用根目录作为用户目录";
    {
        ConnectedApp c(tc::kRootHome);
        App& app = c.app();
        const std::string& id = c.clusterID();
        TempDir local;
        const fs::path upload = local.path() / "upload.txt";
        std::ofstream(upload) << "uploaded";
        for (const std::string& path : {std::string(""), std::string("/"), std::string("/tmp"), std::string("/etc")}) {
            EXPECT_EQ(messageOf(app.ListFiles(id, path)), refused) << path;
            EXPECT_EQ(messageOf(app.CreateDirectory(id, path, "x")), refused) << path;
            c.host().answerDialogs({upload.string()});
            EXPECT_EQ(messageOf(app.StartUpload(id, path)), refused) << path;
            EXPECT_EQ(messageOf(app.SubmitJob(jobIn(id, path, "true"))), refused) << path;
        }
        EXPECT_EQ(messageOf(app.DeleteRemoteEntry(id, "/tmp")), refused);
        EXPECT_EQ(messageOf(app.MoveRemoteEntry(id, "/tmp", "/var")), refused);
        EXPECT_EQ(messageOf(app.StartDownload(id, "/etc/hostname")), refused);
        for (const std::string& shown : c.host().dialogsShown()) EXPECT_EQ(shown, "open 选择要上传的文件");
    }
    {
        ConnectedApp c(tc::kLinkedHome);
        App& app = c.app();
        const std::string& id = c.clusterID();
        const std::string real = "/home/veltralink.real";
        c.run("rm -rf ~/made ~/to-home && ln -s /home/veltralink ~/to-home");
        auto home = app.ListFiles(id, "");
        ASSERT_TRUE(home.ok()) << messageOf(home);
        EXPECT_EQ(home->Home, real);
        const std::string outside = "文件管理仅允许访问用户目录";
        EXPECT_EQ(messageOf(app.ListFiles(id, "/home/veltralink")), outside);
        EXPECT_EQ(messageOf(app.CreateDirectory(id, "/home/veltralink", "made")), outside);
        EXPECT_EQ(messageOf(app.DeleteRemoteEntry(id, "/home/veltralink/to-home")), "文件操作仅允许在用户目录中进行");
        // The link to the home's own path leads to the real home: inside.
        auto viaLink = app.ListFiles(id, real + "/to-home");
        EXPECT_EQ(viaLink ? viaLink->Path : messageOf(viaLink), real);
        EXPECT_EQ(messageOf(app.CreateDirectory(id, real, "made")), "(succeeded)");
        EXPECT_EQ(c.run("test -d " + real + "/made && echo made"), "made");
        c.run("rm -rf ~/made ~/to-home");
    }
}

}  // namespace
}  // namespace veltra
