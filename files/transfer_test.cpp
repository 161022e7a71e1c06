// The pieces of a transfer that need no cluster: the SCP acknowledgements,
// the exact-size source, moving an upload into place, and the copy loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "files/local_file.hpp"
#include "files/scp_protocol.hpp"
#include "files/transfer_progress.hpp"
#include "files/upload_placement.hpp"
#include "tests/support/temp_dir.hpp"

namespace veltra::files {
namespace {

namespace fs = std::filesystem;

// A reader of the bytes, handed out `chunk` at a time.
SCPReader::Source bytesOf(std::string bytes, std::size_t chunk) {
    // The position is shared because the lambda may be copied into the reader's Source; each copy
    // then goes on from the same place.
    auto at = std::make_shared<std::size_t>(0);
    return [bytes = std::move(bytes), chunk, at](char* buffer, std::size_t size) -> Result<std::size_t> {
        // At the end of the bytes the last term is 0, so the source returns 0, which the reader
        // takes as EOF.
        const std::size_t n = std::min({chunk, size, bytes.size() - *at});
        bytes.copy(buffer, n, *at);
        *at += n;
        return n;
    };
}

TEST(SCPAcknowledgements, ReadAsTheSinkSendsThem) {
    struct Case {
        std::string sent;
        std::vector<std::string> acks;  // "" for success
    };
    // Explicit lengths keep the embedded NULs, where a plain literal would end at the first: the
    // second case is 36 bytes, one NUL for success, then code 1, 33 bytes of text and the line
    // feed. An error code with blank or no text falls back to a message with its number, and text
    // cut off by EOF still counts.
    const std::vector<Case> cases{
        {std::string("\0\0\0", 3), {"", "", ""}},
        {std::string("\0\1scp: /d/x.part: Permission denied\n", 36), {"", "scp: /d/x.part: Permission denied"}},
        {"\2\n", {"SCP 返回错误码 2"}},
        {"\2  \r\n", {"SCP 返回错误码 2"}},
        {"\5", {"SCP 返回错误码 5"}},
        {"\1 no line feed", {"no line feed"}},
        {std::string("\0", 1), {"", "SCP 未返回确认: EOF"}},
        {"", {"SCP 未返回确认: EOF"}},
    };
    for (const Case& c : cases) {
        // One byte at a time splits a message over many reads, and 4096 hands it over in one; the
        // answers must not depend on which. A single reader serves all acks of a case, so bytes
        // read ahead of the first ack must be kept for the next.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
            SCPReader reader(bytesOf(c.sent, chunk));
            for (const std::string& expected : c.acks) {
                Status ack = readSCPAck(reader);
                EXPECT_EQ(ack ? "" : ack.error().message(), expected) << ::testing::PrintToString(c.sent);
            }
        }
    }
    // A failing source puts its own error after the prefix, where a plain end of data puts EOF.
    SCPReader broken([](char*, std::size_t) -> Result<std::size_t> { return Error("连接已断开"); });
    EXPECT_EQ(readSCPAck(broken).error().message(), "SCP 未返回确认: 连接已断开");
}

TEST(SCPHeader, NamesThatFit) {
    EXPECT_EQ(scpFileHeader(12, ".corvane-upload-0123456789abcdef.part"),
              "C0644 12 .corvane-upload-0123456789abcdef.part\n");
    // The shell enters the folder first, so rm acts on the folder entered even if the path later
    // names another one. After the copy, -ef compares the two: if they differ, the part file is
    // removed and the command exits with 3, or with 1 if the removal fails too. A quote within a
    // path closes the string, adds an escaped quote and opens it again.
    EXPECT_EQ(
        scpSinkCommand("/home/a b/it's", ".corvane-upload-0123456789abcdef.part"),
        "cd -- '/home/a b/it'\\''s' || exit 1; LC_ALL=C scp -t '/home/a b/it'\\''s'"
        " || { rm -f -- '.corvane-upload-0123456789abcdef.part'; exit 1; };"
        " [ . -ef '/home/a b/it'\\''s' ] || { rm -f -- '.corvane-upload-0123456789abcdef.part' && exit 3; exit 1; }");
    EXPECT_TRUE(fitsSCPHeader("数据 文件 'q'.txt"));
    // A line feed would end the header line early. The third name needs its length of 3, or the
    // view would stop before the NUL and hold just "a".
    for (std::string_view bad : {std::string_view("a\nb"), std::string_view("a\rb"), std::string_view("a\0b", 3)}) {
        EXPECT_FALSE(fitsSCPHeader(bad));
    }
}

TEST(ExactSizeSource, SendsTheAnnouncedSizeOrFails) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "f";
    std::ofstream(file) << "0123456789";
    struct Case {
        std::uint64_t announced;
        std::string sent;
        bool changed;
    };
    // The file holds 10 bytes. Announcing 4 sends 4 and then fails because more follow, 12 sends
    // all 10 and fails because 2 are lacking, and 0 sends nothing yet still notices that the file
    // is not empty.
    for (const Case& c :
         {Case{10, "0123456789", false}, Case{4, "0123", true}, Case{12, "0123456789", true}, Case{0, "", true}}) {
        auto local = LocalFile::openRead(file);
        ASSERT_TRUE(local.ok());
        ExactSizeReader source(*local, c.announced);
        std::string sent;
        // Three bytes divide neither 4 nor 10, so the announced size ends in the middle of a
        // buffer.
        char buffer[3];
        // Stays a success unless a read fails; what was read before the failure is kept and
        // compared too.
        Status ending;
        for (;;) {
            auto n = source.read(buffer, sizeof buffer);
            if (!n) {
                ending = n.error();
                break;
            }
            if (*n == 0) break;
            sent.append(buffer, *n);
        }
        EXPECT_EQ(sent, c.sent) << c.announced;
        EXPECT_EQ(source.changed(), c.changed) << c.announced;
        EXPECT_EQ(ending ? "" : ending.error().message(), c.changed ? "本地文件在上传过程中发生变化" : "");
    }
}

// Remote names and their contents, with calls that fail on request.
struct FakeDirectory {
    std::map<std::string, std::string> files;
    std::map<std::string, std::uint32_t> modes;
    bool posixRenameWorks = true;
    // Numbers count from 0 and include the calls that fail, as plainRenames goes up before the
    // outcome is known.
    std::set<int> failingPlainRenames;  // by the order of the calls
    int plainRenames = 0;

    Status rename(std::string_view from, std::string_view to, bool replace) {
        if (!files.contains(std::string(from))) return Error("no such file", ErrorKind::NotFound);
        // Without replace an existing target is refused, which is what makes a plain rename unable
        // to overwrite a file.
        if (!replace && files.contains(std::string(to))) return Error("Failure");
        files[std::string(to)] = files[std::string(from)];
        files.erase(std::string(from));
        return {};
    }
    // The calls are, in order, the replacing rename, the plain rename, the removal and the mode
    // change. They capture this, so the directory must outlive them.
    PlacementCalls calls() {
        return {[this](std::string_view f, std::string_view t) -> Status {
                    if (!posixRenameWorks) return Error("operation unsupported");
                    return rename(f, t, true);
                },
                [this](std::string_view f, std::string_view t) -> Status {
                    if (failingPlainRenames.contains(plainRenames++)) return Error("Failure");
                    return rename(f, t, false);
                },
                [this](std::string_view p) -> Status {
                    files.erase(std::string(p));
                    return {};
                },
                [this](std::string_view p, std::uint32_t mode) -> Status {
                    modes[std::string(p)] = mode;
                    return {};
                }};
    }
};

TEST(UploadPlacement, NoOutcomeLosesBothFiles) {
    // The mode carries the file type bits as well as the permissions; 0600 is what should reach
    // the mode call. The fresh placement has no mode because there was no file to replace when it
    // was made.
    const Placement replacing{"/d/tmp", "/d/t", 0100600, "/d/aside"};
    const Placement fresh{"/d/tmp", "/d/t", std::nullopt, "/d/aside"};
    struct Case {
        const char* name;
        Placement placement;
        bool posixRename;
        std::set<int> failingPlainRenames;
        bool targetThere;
        std::string error;
        std::map<std::string, std::string> after;
    };
    // When replacing without posix-rename, plain rename 0 moves the old file aside, 1 moves the
    // new one in and 2 brings the old one back if 1 failed. If 0 fails, the error reported is that
    // of the posix-rename; if 1 fails, it is its own. The fresh cases leave posix-rename working,
    // so the last one shows it is not used there: it would have overwritten the target that
    // appeared.
    const std::vector<Case> cases{
        {"posix-rename replaces", replacing, true, {}, true, "", {{"/d/t", "new"}}},
        {"without posix-rename: aside, in, aside removed", replacing, false, {}, true, "", {{"/d/t", "new"}}},
        {"the old one cannot move aside",
         replacing,
         false,
         {0},
         true,
         "上传失败，文件未能改名到位: operation unsupported",
         {{"/d/t", "old"}, {"/d/tmp", "new"}}},
        {"the new one cannot move in: the old one comes back",
         replacing,
         false,
         {1},
         true,
         "上传失败，文件未能改名到位: Failure",
         {{"/d/t", "old"}, {"/d/tmp", "new"}}},
        {"a new target takes a plain rename", fresh, true, {}, false, "", {{"/d/t", "new"}}},
        {"a target that appeared stays",
         fresh,
         true,
         {},
         true,
         "上传失败，文件未能改名到位: Failure",
         {{"/d/t", "old"}, {"/d/tmp", "new"}}},
    };
    for (const Case& c : cases) {
        FakeDirectory d;
        d.files["/d/tmp"] = "new";
        if (c.targetThere) d.files["/d/t"] = "old";
        d.posixRenameWorks = c.posixRename;
        d.failingPlainRenames = c.failingPlainRenames;
        Status placed = placeUpload(d.calls(), c.placement);
        EXPECT_EQ(placed ? "" : placed.error().message(), c.error) << c.name;
        // Comparing the whole map also proves that no aside file is left behind after a success.
        EXPECT_EQ(d.files, c.after) << c.name;
        // Modes are recorded by name, so finding this one under the temporary name shows it was
        // set before the move into place.
        if (c.placement.replacedMode) {
            EXPECT_EQ(d.modes["/d/tmp"], 0600U) << c.name;
        }
    }

    // Neither rename back works: the message says where the old file is.
    FakeDirectory d;
    d.files = {{"/d/tmp", "new"}, {"/d/t", "old"}};
    d.posixRenameWorks = false;
    // Rename 0 succeeds, so the old file is aside; 1 and 2 fail, which leaves nothing at the
    // target and both files under other names.
    d.failingPlainRenames = {1, 2};
    Status placed = placeUpload(d.calls(), replacing);
    EXPECT_EQ(placed.error().message(), "上传失败，文件未能改名到位: Failure；原文件已保存为 /d/aside");
    EXPECT_EQ(d.files, (std::map<std::string, std::string>{{"/d/aside", "old"}, {"/d/tmp", "new"}}));
}

TEST(CopyWithProgress, CountsStopsAndReports) {
    std::vector<TransferProgress> sent;
    auto task = std::make_shared<TransferTask>("0123456789abcdef", "c1");
    const TransferEvents events(
        task, [&](const TransferProgress& p) { sent.push_back(p); }, "download", "f", 3, "/h/f");
    // Hands out one part a call and then 0 for the end. It ignores the buffer's size, so parts
    // must stay shorter than the copy loop's buffer.
    auto chunks = [](std::vector<std::string> parts) {
        auto at = std::make_shared<std::size_t>(0);
        return [parts = std::move(parts), at](char* buffer, std::size_t) -> Result<std::size_t> {
            if (*at == parts.size()) return std::size_t{0};
            const std::string& p = parts[(*at)++];
            p.copy(buffer, p.size());
            return p.size();
        };
    };
    std::string written;
    auto sink = [&](const char* data, std::size_t n) -> Result<std::size_t> {
        written.append(data, n);
        return n;
    };

    // More than the total (the file grew): the percentage stays at 100.
    CopyResult copy = copyWithProgress(task->stopToken(), events, sink, chunks({"ab", "cd"}));
    EXPECT_FALSE(copy.error);
    // 4 of 3 bytes would be 133 percent, which the cap turns into 100.
    EXPECT_EQ(copy.copied, 4);
    EXPECT_EQ(written, "abcd");
    ASSERT_EQ(sent.size(), 1U);  // a short copy reports once, at the end of the data
    EXPECT_EQ(sent[0].Transferred, 4);
    EXPECT_EQ(sent[0].Percent, 100);
    nlohmann::json expected = nlohmann::json::parse(
        R"({"id":"0123456789abcdef","clusterId":"c1","direction":"download","fileName":"f","transferred":4,)"
        R"("total":3,"percent":100.0,"status":"running","message":"传输中","verified":null,)"
        R"("filesTotal":1,"filesDone":0,"currentPath":"/h/f"})");
    // The rate depends on the clock, so it is taken from the event itself and the remaining fields
    // are compared exactly.
    expected["bytesPerSec"] = sent[0].BytesPerSec;
    EXPECT_EQ(toJSON(sent[0]), expected);

    // This sink takes 1 of the 2 bytes; the copy fails, but the byte that was written still
    // counts.
    copy = copyWithProgress(
        task->stopToken(), events, [](const char*, std::size_t n) -> Result<std::size_t> { return n - 1; },
        chunks({"ab"}));
    EXPECT_EQ(copy.error->message(), "short write");
    EXPECT_EQ(copy.copied, 1);

    events.finishTransfer(0, 0, "failed", "x");  // the final event cancels the token
    // The token is already cancelled, so the copy ends before it counts a byte, and with the
    // Cancelled kind rather than a plain error.
    copy = copyWithProgress(task->stopToken(), events, sink, chunks({"ab"}));
    EXPECT_TRUE(copy.error->is(ErrorKind::Cancelled));
    EXPECT_EQ(copy.copied, 0);
    EXPECT_EQ(sent.back().FilesDone, 0);

    // A final event keeps its check, but a cancelled transfer placed nothing.
    events.finishTransfer(3, 0, "completed", "下载完成", true);
    EXPECT_EQ(sent.back().FilesDone, 1);
    EXPECT_EQ(sent.back().Verified, true);
    // The same true is passed as for the completed event, so the missing check comes from the
    // cancelled status alone.
    events.finishTransfer(3, 0, "cancelled", "下载已取消，临时文件已清理", true);
    EXPECT_EQ(sent.back().Verified, std::nullopt);
}

TEST(TransferEvents, ManyFilesCountTheWholeTransfer) {
    std::vector<TransferProgress> sent;
    auto task = std::make_shared<TransferTask>("0123456789abcdef", "c1");
    TransferCounts counts;
    counts.filesTotal = 3;
    // Moving the start back 10 seconds gives the rate a known time span without a sleep.
    counts.start -= std::chrono::seconds(10);
    const TransferEvents events(
        task, [&](const TransferProgress& p) { sent.push_back(p); }, "upload", "2 个项目", 40, counts);
    // These are set after events was built and still show in what it sends: it reads the caller's
    // counts, which must therefore outlive it.
    counts.filesDone = 2;
    counts.bytesBefore = 10;
    counts.currentPath = "d/\xFFx";
    // The 10 bytes of this file and the 10 before it make 20 of 40, so 50 percent. The 1e9 passed
    // in is the current file's rate and must not appear, as the whole transfer's is reported.
    events.emitTransfer(10, 1e9, "running", "传输中");  // within the current file, at its own rate
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].Transferred, 20);
    EXPECT_EQ(sent[0].Percent, 50);
    EXPECT_NEAR(sent[0].BytesPerSec, 2, 0.1);  // 20 bytes in about 10 s
    EXPECT_EQ(sent[0].FilesTotal, 3);
    EXPECT_EQ(sent[0].FilesDone, 2);
    // The byte that is not valid UTF-8 reaches the sink unchanged.
    EXPECT_EQ(sent[0].CurrentPath, "d/\xFFx");
}

TEST(TransferPercent, CappedAndZeroWithoutATotal) {
    EXPECT_EQ(transferPercent(0, 0), 0);
    // A negative total is treated like none, giving 0 rather than a negative percentage.
    EXPECT_EQ(transferPercent(5, -1), 0);
    EXPECT_EQ(transferPercent(1, 4), 25);
    EXPECT_EQ(transferPercent(9, 4), 100);
}

}  // namespace
}  // namespace veltra::files
