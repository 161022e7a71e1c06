// Transfers of many files and folders through App against the test cluster:
// whole trees arrive byte for byte, links stay inside the home, existing
// targets ask and are answered, and a cancel keeps what finished.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/integration/transfer_fixture.hpp"
#include "tests/support/file_contents.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;
using testing::ConnectedApp;
using testing::eventsOf;
using testing::eventually;
using testing::finalEvent;
using testing::leftovers;
using testing::messageOf;
using testing::ScratchDir;
using testing::sparseFile;
using testing::TempDir;
using testing::writeLocal;
namespace fs = std::filesystem;
namespace tc = testing::cluster;

// Starts bulk uploads and downloads, follows them by the events the host records, and then
// compares what lies on both sides. downloadMany and uploadMany return a transfer ID; eventsOf and
// conflictsOf pick that transfer's progress and questions out of the shared event list, and
// finalEvent waits for the end. Tests that cancel or answer first wait for an event proving the
// transfer has reached the right point, because it runs alongside the test.
constexpr const char* kHome = "/home/veltra1";

// Every entry's type and path, then every file's digest, of the tree in the
// current directory: the same text on both sides when the trees are equal.
constexpr const char* kTreeListing =
    "find . -mindepth 1 -printf '%y %p\\n' | LC_ALL=C sort;"
    " find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum";

// Changing into the folder first makes the listed paths relative, so trees in different places
// give equal text. Sorting in the C locale keeps the order the same on both machines, and
// zero-separated names carry blanks and quotes through to sha256sum.
std::string localListing(const fs::path& dir) {
    return tc::runLocal("cd " + quoteShellWord(dir.string()) + " && " + kTreeListing);
}

// Nested folders, an empty one, and names with blanks, quotes and Chinese.
constexpr const char* kMakeTree =
    "mkdir -p 'tree/a b/c/深 层' 'tree/空 文件夹' && cd tree &&"
    " head -c 3000000 /dev/urandom > 'a b/c/深 层/big data.bin' &&"
    " printf 'x' > \"it's \\\"quoted\\\".txt\" && : > 'a b/empty.txt' &&"
    " head -c 70000 /dev/urandom > '数据.bin' && echo made";

// Questions name their transfer under transferId, while progress events use id. Answered questions
// stay in the list, so its size is the number asked so far and its last entry the newest.
std::vector<nlohmann::json> conflictsOf(ConnectedApp& c, const std::string& id) {
    std::vector<nlohmann::json> out;
    for (const auto& e : c.host().events()) {
        if (e.name == "transfer:conflict" && e.payload["transferId"] == id) out.push_back(e.payload);
    }
    return out;
}

// The dialog's answer, the target folder, has to be in place before the call that asks for it. A
// failed start is recorded as a test failure and yields an empty ID.
std::string downloadMany(ConnectedApp& c, const std::vector<std::string>& remotePaths, const fs::path& into) {
    c.host().answerDialogs({into.string()});
    auto id = c.app().StartDownloadMany(c.clusterID(), remotePaths);
    EXPECT_TRUE(id.ok()) << messageOf(id);
    return id ? *id : "";
}

// The local paths are handed over directly, so no dialog answer is prepared, unlike the fixture's
// upload.
std::string uploadMany(ConnectedApp& c, const std::string& remoteDir, const std::vector<std::string>& localPaths) {
    auto id = c.app().StartUploadMany(c.clusterID(), remoteDir, localPaths);
    EXPECT_TRUE(id.ok()) << messageOf(id);
    return id ? *id : "";
}

class ManyTransfers : public ::testing::Test {
protected:
    // Runs before each test body, so the cluster check stands here once instead of in every test.
    void SetUp() override { VELTRA_REQUIRE_CLUSTER(); }
};

TEST_F(ManyTransfers, WholeTreesArriveByteForByteBothWays) {
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    TempDir local;
    // The word is echoed only after each step chained with && has succeeded, so this comparison
    // catches a tree that was only partly made.
    ASSERT_EQ(dir.run(kMakeTree), "made");
    ASSERT_EQ(dir.run("printf 'top' > 'top level.txt' && echo made"), "made");

    // A folder and a file, picked together.
    const std::string down = downloadMany(c, {dir / "tree", dir / "top level.txt"}, local.path());
    const auto downEnd = finalEvent(c, down);
    EXPECT_EQ(downEnd["status"], "completed") << downEnd["message"];
    // Four files lie in the tree, the empty one included, and one was picked beside it. Folders
    // are not counted.
    EXPECT_EQ(downEnd["message"], "下载完成：5 个文件");
    EXPECT_EQ(downEnd["filesTotal"], 5);
    EXPECT_EQ(downEnd["filesDone"], 5);
    EXPECT_EQ(downEnd["transferred"], downEnd["total"]);
    // The big file, the quoted name's single byte, the Chinese-named file and "top"; empty.txt
    // adds nothing.
    EXPECT_EQ(downEnd["total"], 3000000 + 1 + 70000 + 3);
    // With several picks the name shown counts what was picked, here one folder and one file, not
    // the five files inside.
    EXPECT_EQ(downEnd["fileName"], "2 个项目");
    EXPECT_EQ(downEnd["verified"], true);  // each file was checked
    EXPECT_EQ(localListing(local.path() / "tree"), dir.run("cd tree && " + std::string(kTreeListing)));
    EXPECT_TRUE(fs::is_directory(local.path() / "tree" / "空 文件夹"));
    EXPECT_EQ(tc::runLocal("cat " + quoteShellWord((local.path() / "top level.txt").string())), "top");
    // The mask drops everything but the permission bits, and the rest must be 0644.
    EXPECT_EQ(fs::status(local.path() / "tree" / "数据.bin").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    bool sawPath = false;
    // Paths in events start with the picked folder's own name. One event naming the deepest file
    // is enough.
    for (const auto& e : eventsOf(c, down)) sawPath = sawPath || e["currentPath"] == "tree/a b/c/深 层/big data.bin";
    EXPECT_TRUE(sawPath);

    // The same tree back into another folder of the cluster.
    ASSERT_EQ(dir.run("mkdir back && echo made"), "made");
    // The copy that was just downloaded is the source, so the listing compared below has passed
    // through both directions.
    const std::string up = uploadMany(c, dir / "back", {(local.path() / "tree").string()});
    const auto upEnd = finalEvent(c, up);
    EXPECT_EQ(upEnd["status"], "completed") << upEnd["message"];
    EXPECT_EQ(upEnd["filesDone"], 4);
    EXPECT_EQ(upEnd["verified"], true);
    EXPECT_EQ(dir.run("cd back/tree && " + std::string(kTreeListing)), localListing(local.path() / "tree"));
    // Searches all levels for temporary names on the cluster, dot files included.
    EXPECT_EQ(dir.run("find . -name '.corvane*' | wc -l"), "0");
    // leftovers reads this one folder and does not go deeper; a temporary file further down would
    // have made the listings above differ.
    EXPECT_TRUE(leftovers(local.path() / "tree").empty());
}

TEST_F(ManyTransfers, LinksAreFollowedOnlyInsideTheHomeAndNeverInALoop) {
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    TempDir local;
    // Of the five links, in-file and in-folder stay in the home, out-folder and out-file leave it,
    // and sub/up points back to tree, which would never end if followed.
    ASSERT_EQ(dir.run("mkdir -p tree/sub inside && printf 'target' > inside/file.txt && cd tree &&"
                      " ln -s ../inside/file.txt in-file && ln -s ../inside in-folder && ln -s /etc out-folder &&"
                      " ln -s /etc/hostname out-file && ln -s .. sub/up && echo made"),
              "made");
    const std::string down = downloadMany(c, {dir / "tree"}, local.path());
    const auto end = finalEvent(c, down);
    EXPECT_EQ(end["status"], "completed") << end["message"];
    const std::string message = end["message"];
    // The two files are the ones reached through in-file and in-folder; the three skipped are both
    // outside links and the loop. Only the beginning is compared, as the reason follows it.
    EXPECT_EQ(message.rfind("下载完成：2 个文件；跳过 3 项", 0), 0) << message;
    EXPECT_NE(message.find("该软链接指向用户目录之外，已阻止访问"), std::string::npos) << message;
    const fs::path tree = local.path() / "tree";
    EXPECT_EQ(tc::runLocal("cat " + quoteShellWord((tree / "in-file").string())), "target");
    EXPECT_EQ(tc::runLocal("cat " + quoteShellWord((tree / "in-folder" / "file.txt").string())), "target");
    // symlink_status looks at the entry itself, so this tells a real copy from a recreated link.
    EXPECT_FALSE(fs::symlink_status(tree / "in-file").type() == fs::file_type::symlink);
    for (const char* absent : {"out-folder", "out-file", "sub/up"}) {
        // Looking at the entry without following it also finds a link whose target does not exist
        // locally, which a plain exists would report as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(tree / absent))) << absent;
    }

    // A chosen link out of the home is refused as a single file is.
    auto refused = c.app().StartDownloadMany(c.clusterID(), std::vector<std::string>{dir / "tree/out-folder"});
    // A link picked directly fails the start itself, whereas the same link met inside a tree is
    // only skipped.
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "该软链接指向用户目录之外，已阻止访问");

    // Uploading: a local link to its own parent is skipped, and a remote
    // folder that is a link out of the home receives nothing.
    const fs::path source = local.path() / "up";
    fs::create_directories(source / "deep");
    writeLocal(source / "deep" / "f.bin", 1000, 1);
    // Seen from deep, ".." is the folder up, so following the link would enter deep again and
    // again.
    fs::create_directory_symlink("..", source / "deep" / "loop");
    // The upload's top folder is also called up, so on the cluster it meets this link to /tmp.
    ASSERT_EQ(dir.run("mkdir target && ln -s /tmp target/up && echo made"), "made");
    const std::string up = uploadMany(c, dir / "target", {source.string()});
    const auto upEnd = finalEvent(c, up);
    EXPECT_EQ(upEnd["status"], "completed") << upEnd["message"];
    // The loop link is named first; the other skipped entry is what the remote link kept out. No
    // file arrives, yet the transfer still ends as completed.
    EXPECT_EQ(upEnd["message"],
              "上传完成：0 个文件；跳过 2 项，第一项：up/deep/loop: 该软链接指向其所在的上级文件夹，已跳过以免循环");
    // The redirections work in this order only: errors go to the pipe, then normal output is
    // dropped. One line therefore means ls complained that /tmp/deep does not exist. The second
    // command shows that the target still holds nothing but the link.
    EXPECT_EQ(c.run("ls /tmp/deep 2>&1 >/dev/null | wc -l; ls -A " + quoteShellWord(dir / "target")), "1\nup");
}

// There can be fewer answers than files, since an answer for all or a cancel ends the questions.
// With "跳过" for a and "全部跳过" at b, c is never asked about and replaced stays empty.
struct ConflictCase {
    std::string name;
    std::vector<std::string> answers;  // in the order the questions come
    std::string replaced;              // the files that end up new, of a b c
    std::string status;
};

TEST_F(ManyTransfers, ExistingTargetsAskOnceEachAndFollowTheAnswers) {
    ConnectedApp c;
    TempDir local;
    const fs::path source = local.path() / "set";
    fs::create_directory(source);
    // No newline is written, so each new file has 5 bytes, while the cluster's "old" with its
    // newline has 4. The questions must report these sizes.
    for (const char* name : {"a", "b", "c"}) std::ofstream(source / name) << "new " << name;
    const std::vector<ConflictCase> cases{
        {"one by one", {"替换", "跳过", "替换"}, "ac", "completed"},
        {"replace all", {"全部替换"}, "abc", "completed"},
        {"skip then skip all", {"跳过", "全部跳过"}, "", "completed"},
        {"replace then cancel", {"替换", "取消"}, "a", "cancelled"},
    };
    for (const ConflictCase& k : cases) {
        SCOPED_TRACE(k.name);
        ScratchDir dir(c, kHome);
        ASSERT_EQ(dir.run("mkdir set && cd set && for f in a b c; do echo old > $f; done; chmod 0640 a && echo made"),
                  "made");
        const std::string id = uploadMany(c, dir.path(), {source.string()});
        for (std::size_t i = 0; i < k.answers.size(); ++i) {
            // Waiting for exactly one more question before each answer shows that they come one at
            // a time and that nothing is asked ahead.
            ASSERT_TRUE(eventually([&] { return conflictsOf(c, id).size() == i + 1; })) << i;
            const auto asked = conflictsOf(c, id).back();
            EXPECT_EQ(asked["path"], std::string("set/") + "abc"[i]);
            EXPECT_EQ(asked["sourceSize"], 5);
            EXPECT_EQ(asked["targetSize"], 4);
            ASSERT_TRUE(c.app().AnswerTransferConflict(id, k.answers[i]).ok());
        }
        const auto end = finalEvent(c, id);
        EXPECT_EQ(end["status"], k.status) << end["message"];
        // Checked again after the end, so a question that came after the last answer would be
        // noticed.
        EXPECT_EQ(conflictsOf(c, id).size(), k.answers.size());
        std::string replaced;
        for (const char* name : {"a", "b", "c"}) {
            // run drops the final newline, so an untouched file reads as plain "old". For "replace
            // then cancel" only a differs: it was finished before the cancel at b, and it stays.
            if (dir.run(std::string("cat set/") + name) != "old") replaced += name;
        }
        EXPECT_EQ(replaced, k.replaced);
        if (k.replaced.find('a') != std::string::npos) {
            // The mode was set on the old file before the upload, so the replacement has to take
            // it over.
            EXPECT_EQ(dir.run("stat -c %a set/a"), "640");
        }
        // -A lists dot files too, so a temporary file left beside the targets would show.
        EXPECT_EQ(dir.run("ls -A set"), "a\nb\nc");
    }

    // A download asks too; its answers cannot be given twice or wrongly.
    ScratchDir dir(c, kHome);
    // The local folder set still holds a, b and c from above, so this download meets an existing
    // target for each file.
    ASSERT_EQ(dir.run("mkdir set && cd set && for f in a b c; do echo cluster > $f; done && echo made"), "made");
    const std::string down = downloadMany(c, {dir / "set"}, local.path());
    ASSERT_TRUE(eventually([&] { return conflictsOf(c, down).size() == 1; }));
    // A wrong word is refused without using up the question, which is why the valid answer on the
    // next line is still accepted.
    EXPECT_EQ(c.app().AnswerTransferConflict(down, "也许").error().kind(), ErrorKind::InvalidArgument);
    ASSERT_TRUE(c.app().AnswerTransferConflict(down, "替换").ok());
    ASSERT_TRUE(eventually([&] { return conflictsOf(c, down).size() == 2; }));
    ASSERT_TRUE(c.app().AnswerTransferConflict(down, "全部跳过").ok());
    // Skipping all leaves no open question, so a further answer finds nothing to apply to.
    EXPECT_EQ(c.app().AnswerTransferConflict(down, "替换").error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(finalEvent(c, down)["status"], "completed");
    // Only a was replaced and ends with the cluster's newline; b and c keep their local text,
    // which has none, and so run together.
    EXPECT_EQ(tc::runLocal("cat " + quoteShellWord(source.string()) + "/*"), "cluster\nnew bnew c");
}

TEST_F(ManyTransfers, AWaitingQuestionEndsWithACancelOrADisconnect) {
    ConnectedApp c;
    TempDir local;
    std::ofstream(local.path() / "a") << "new";
    for (const bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect ? "disconnect" : "cancel");
        ScratchDir dir(c, kHome);  // cleaned through c, which stays connected
        ASSERT_EQ(dir.run("echo old > a && echo made"), "made");
        // A new connection for each round, because one round ends by disconnecting it.
        ConnectedApp asking;
        const std::string id = uploadMany(asking, dir.path(), {(local.path() / "a").string()});
        ASSERT_TRUE(eventually([&] { return conflictsOf(asking, id).size() == 1; }));
        if (disconnect) {
            asking.app().DisconnectCluster(asking.clusterID());
        } else {
            asking.app().CancelTransfer(id);
        }
        // The question is never answered, so only the cancel or the disconnect can end this wait.
        // Ten seconds instead of the usual two minutes makes a transfer that stays stuck fail
        // quickly.
        const auto end = finalEvent(asking, id, 10s);
        EXPECT_EQ(end["status"], "cancelled") << end["message"];
        EXPECT_EQ(asking.app().AnswerTransferConflict(id, "替换").error().kind(), ErrorKind::NotFound);
        // The old content is intact and no temporary file lies beside it.
        EXPECT_EQ(dir.run("ls -A && cat a"), "a\nold");
    }
}

TEST_F(ManyTransfers, CancelInTheMiddleKeepsWhatFinishedAndNothingHalfWritten) {
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    TempDir local;
    // "a" comes before the large "z" in each folder.
    ASSERT_EQ(dir.run("mkdir -p tree && echo first > tree/a && truncate -s 4G tree/z && echo made"), "made");
    const fs::path source = local.path() / "tree";
    fs::create_directory(source);
    std::ofstream(source / "a") << "first";
    // Sparse on both sides, z takes no room on disk but is large enough to be still copying when
    // the cancel comes.
    sparseFile(source / "z");
    struct Case {
        std::string direction;
        std::function<std::string()> start;
        std::function<std::string()> listing;  // what is left where it went
    };
    TempDir into;
    ASSERT_EQ(dir.run("mkdir back && echo made"), "made");
    // The transfers sit in lambdas so that each starts only on its turn in the loop. Captures are
    // by reference, which holds because everything they use outlives the list.
    const std::vector<Case> cases{
        {"download", [&] { return downloadMany(c, {dir / "tree"}, into.path()); },
         [&] { return tc::runLocal("cd " + quoteShellWord(into.path().string()) + " && ls -A tree && cat tree/a"); }},
        {"upload", [&] { return uploadMany(c, dir / "back", {source.string()}); },
         [&] { return dir.run("ls -A back/tree && cat back/tree/a"); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.direction);
        const std::string id = k.start();
        ASSERT_TRUE(eventually([&] {
            auto events = eventsOf(c, id);
            // The file a has at most 6 bytes, "first" and on the cluster a newline. More than 6
            // transferred therefore proves that part of z has been copied, so the cancel really
            // strikes in the middle of a file.
            return !events.empty() && events.back()["currentPath"] == "tree/z" && events.back()["filesDone"] == 1 &&
                   events.back()["transferred"].get<std::int64_t>() > 6;
        }));
        c.app().CancelTransfer(id);
        const auto end = finalEvent(c, id, 10s);
        EXPECT_EQ(end["status"], "cancelled") << end["message"];
        EXPECT_EQ(end["message"], k.direction == "download" ? "下载已取消：已完成 1 个文件，未完成的临时文件已清理"
                                                            : "上传已取消：已完成 1 个文件，未完成的临时文件已清理");
        // The listing is polled, which allows the clean-up to finish shortly after the final
        // event. It must show a alone, with neither z nor a temporary file.
        EXPECT_TRUE(eventually([&] { return k.listing() == "a\nfirst"; }, 10s)) << k.listing();
    }
}

TEST_F(ManyTransfers, WaitTheirTurnBehindTheClustersRunningTransfer) {
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    TempDir local;
    ASSERT_EQ(dir.run("truncate -s 4G big.bin && mkdir tree && printf x > tree/x.txt && mkdir back && echo made"),
              "made");
    fs::create_directory(local.path() / "up");
    std::ofstream(local.path() / "up" / "u.txt") << "u";
    const std::string running = testing::download(c, dir / "big.bin", local.path() / "big.bin");
    // The big download has to be copying before the others start, or they might not have to wait.
    ASSERT_TRUE(testing::underway(c, running));

    const std::string down = downloadMany(c, {dir / "tree"}, local.path());
    const std::string up = uploadMany(c, dir / "back", {(local.path() / "up").string()});
    for (const std::string& id : {down, up}) {
        ASSERT_TRUE(eventually([&] { return !eventsOf(c, id).empty(); }));
        // Looks at the first event, so each transfer must have been announced as waiting before
        // anything else was said about it.
        EXPECT_EQ(eventsOf(c, id).front()["status"], "queued");
        EXPECT_EQ(eventsOf(c, id).front()["message"], "等待中");
    }
    // A single pick is shown by its own name, not as a number of items.
    EXPECT_EQ(eventsOf(c, down).front()["fileName"], "tree");

    // Cancelled while waiting: it never starts.
    c.app().CancelTransfer(up);
    EXPECT_EQ(finalEvent(c, up)["message"], "传输已取消，未开始");
    // Still just the waiting event: cancelling the transfer behind it must not set this one going.
    EXPECT_EQ(eventsOf(c, down).size(), 1U);

    c.app().CancelTransfer(running);
    // Ending the big download is what frees the cluster's turn, and down then runs without being
    // started again.
    const auto end = finalEvent(c, down);
    EXPECT_EQ(end["status"], "completed") << end["message"];
    EXPECT_EQ(end["verified"], true);
    EXPECT_EQ(testing::fileContents(local.path() / "tree" / "x.txt"), "x");
    // The cancelled upload left nothing behind, not even an empty folder.
    EXPECT_EQ(dir.run("ls -A back"), "");
}

}  // namespace
}  // namespace veltra
