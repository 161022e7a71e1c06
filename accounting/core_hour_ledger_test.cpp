/*
 * Feeds ledger text to the parser and checks the entries, sum, count of invalid lines and exact
 * message, then checks the bytes written for new entries. Most content is built with entryLine, so
 * a case shows just what sets it apart. The limits on line and file size are tested at the last
 * allowed byte and one past it. Writing and reading are also joined: a written amount must come
 * back as the same double, and an entry appended after a torn line must stay readable.
 */
#include "accounting/core_hour_ledger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace veltra::accounting {
namespace {

constexpr std::string_view kCluster = "veltra";

// The amount is taken as text so that a case can write one no double holds, such as 1e400. The
// note goes in unescaped and must therefore contain no quotes or backslashes.
std::string entryLine(std::string_view cluster, std::string_view coreHours, std::string_view note = "") {
    return R"({"id":"0123456789abcdef","cluster":")" + std::string(cluster) +
           R"(","createdAt":"2026-12-15T10:00:00Z","coreHours":)" + std::string(coreHours) + R"(,"note":")" +
           std::string(note) + "\"}\n";
}

// The line must not be empty: its last character is removed without a look at it.
std::string withoutFeed(std::string line) {
    line.pop_back();
    return line;
}

// Pairs each entry's line number with its amount in the ledger's order, so one comparison covers
// the selection, the numbering and the reversal.
std::vector<std::pair<std::int64_t, double>> linesAndHours(const CoreHourLedger& ledger) {
    std::vector<std::pair<std::int64_t, double>> out;
    for (const CoreHourQuotaEntry& e : ledger.Entries) out.emplace_back(e.SourceLine, e.CoreHours);
    return out;
}

TEST(CoreHourLedger, ParsesTheClustersEntries) {
    struct Case {
        const char* what;
        std::string content;
        bool configured;
        double total;
        std::int64_t invalid;
        std::vector<std::pair<std::int64_t, double>> entries;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"empty file", "", false, 0, 0, {}, "当前集群尚未设置核时配额。"},
        {"other clusters only",
         entryLine("other", "5") + entryLine("Veltra", "7"),
         false,
         0,
         0,
         {},
         "当前集群尚未设置核时配额。"},
        {"a top-up and a correction, last line first",
         entryLine(kCluster, "1000") + entryLine(kCluster, "-200", "修正"),
         true,
         800,
         0,
         {{2, -200}, {1, 1000}},
         ""},
        {"garbage beside a valid entry",
         "not json\n" + entryLine(kCluster, "12.5"),
         true,
         12.5,
         1,
         {{2, 12.5}},
         "配额文件中有 1 行格式错误，已跳过。"},
        {"amounts out of range",
         entryLine(kCluster, "0") + entryLine(kCluster, "2e12") + entryLine(kCluster, "-1e12") +
             entryLine(kCluster, "1e400"),
         true,
         -1e12,
         3,
         {{3, -1e12}},
         "配额文件中有 3 行格式错误，已跳过。"},
        {"invalid entries of other clusters still count as invalid",
         entryLine("other", "0") + R"({"cluster":"","coreHours":5})"
                                   "\n"
                                   R"({"coreHours":5})"
                                   "\n",
         false,
         0,
         3,
         {},
         "配额文件中有 3 行格式错误，已跳过。"},
        {"values of the wrong type",
         R"({"cluster":"veltra","coreHours":"5"})"
         "\n"
         R"({"cluster":5,"coreHours":5})"
         "\n"
         R"({"cluster":"veltra","coreHours":5,"note":false})"
         "\n"
         R"({"cluster":"veltra","coreHours":5,"sourceLine":1.5})"
         "\n"
         R"(["veltra",5])"
         "\n"
         R"({"cluster":"veltra","coreHours":5} x)"
         "\n",
         false,
         0,
         6,
         {},
         "配额文件中有 6 行格式错误，已跳过。"},
        {"keys in any case, unknown and null keys",
         R"({"CLUSTER":"veltra","CoreHours":3,"Note":null,"colour":"red","id":null})"
         "\n",
         true,
         3,
         0,
         {{1, 3}},
         ""},
        {"blank lines count, CRLF and an unfinished last line are read",
         "\n  \r\n" + entryLine("other", "1") + "\t " + withoutFeed(entryLine(kCluster, "4")) + "\r\n" +
             withoutFeed(entryLine(kCluster, "6")),
         true,
         10,
         0,
         {{5, 6}, {4, 4}},
         ""},
    };
    for (const Case& c : cases) {
        const CoreHourLedger ledger = parseCoreHourLedger(c.content, kCluster);
        EXPECT_EQ(ledger.Configured, c.configured) << c.what;
        EXPECT_DOUBLE_EQ(ledger.TotalCoreHours, c.total) << c.what;
        EXPECT_EQ(ledger.InvalidLines, c.invalid) << c.what;
        EXPECT_EQ(linesAndHours(ledger), c.entries) << c.what;
        EXPECT_EQ(ledger.Message, c.message) << c.what;
    }
}

TEST(CoreHourLedger, KeepsTheTextsOfAnEntry) {
    const CoreHourLedger ledger = parseCoreHourLedger(
        R"({"id":"a1","cluster":"veltra","createdAt":"2026-12-15T18:00:00+08:00","coreHours":7,"note":"第二次 \u003c补充\u003e\ud83d\ude00"})"
        "\n",
        kCluster);
    // Ends the test here if the entry was refused, since the next line indexes the vector.
    ASSERT_EQ(ledger.Entries.size(), 1u);
    const CoreHourQuotaEntry& e = ledger.Entries[0];
    EXPECT_EQ(e.ID, "a1");
    EXPECT_EQ(e.Cluster, "veltra");
    EXPECT_EQ(e.CreatedAt, "2026-12-15T18:00:00+08:00");
    EXPECT_EQ(e.Note, "第二次 <补充>😀");
    EXPECT_EQ(toJSON(e), (nlohmann::json{{"id", "a1"},
                                         {"cluster", "veltra"},
                                         {"createdAt", "2026-12-15T18:00:00+08:00"},
                                         {"coreHours", 7.0},
                                         {"note", "第二次 <补充>😀"},
                                         {"sourceLine", 1}}));
    // Bytes that are not UTF-8 do not spoil the entry.
    EXPECT_EQ(parseCoreHourLedger(entryLine(kCluster, "1", "bad \xFF byte"), kCluster).Entries.at(0).Note,
              "bad \uFFFD byte");
}

// The reading stops at a line over 64 KiB and keeps what came before it.
TEST(CoreHourLedger, StopsAtALineOverTheLimit) {
    std::string longest = entryLine(kCluster, "2");
    // The last three characters are the note's closing quote, the brace and the line feed, so the
    // filling goes inside the note and the JSON stays valid. It brings the line to exactly 65536
    // bytes without its feed, the longest still read.
    longest.insert(longest.size() - 3, kLedgerMaxLineBytes - (longest.size() - 1), 'x');
    ASSERT_EQ(longest.size(), kLedgerMaxLineBytes + 1);  // with its line feed

    std::string tooLong = longest;
    // One more byte makes 65537, just over the limit.
    tooLong.insert(tooLong.size() - 3, "x");
    const std::string content = entryLine(kCluster, "1") + longest + "junk\n" + tooLong + entryLine(kCluster, "8");
    const CoreHourLedger ledger = parseCoreHourLedger(content, kCluster);
    EXPECT_EQ(linesAndHours(ledger), (std::vector<std::pair<std::int64_t, double>>{{2, 2}, {1, 1}}));
    EXPECT_EQ(ledger.InvalidLines, 1);
    // Both reasons appear, the incomplete reading first and then the skipped line.
    EXPECT_EQ(ledger.Message, "核时配额文件读取不完整: 第 4 行超过 64 KiB 配额文件中有 1 行格式错误，已跳过。");
}

TEST(CoreHourLedger, ReadsUpToFiveMebibytes) {
    std::string content = entryLine(kCluster, "3");
    // Fills up with blank lines, which are neither entries nor invalid. A line takes 1024 bytes
    // with its feed, and the last is shortened to the room left, so the content ends exactly at
    // the limit.
    while (content.size() < kLedgerMaxBytes) {
        const std::size_t room = kLedgerMaxBytes - content.size();
        content += std::string(std::min<std::size_t>(room, 1024) - 1, ' ') + "\n";
    }
    ASSERT_EQ(content.size(), kLedgerMaxBytes);
    const CoreHourLedger full = parseCoreHourLedger(content, kCluster);
    EXPECT_DOUBLE_EQ(full.TotalCoreHours, 3);
    EXPECT_EQ(full.Message, "");

    // A single further byte has the whole content refused, including the valid first entry.
    content += "\n";
    const CoreHourLedger over = parseCoreHourLedger(content, kCluster);
    EXPECT_FALSE(over.Configured);
    EXPECT_TRUE(over.Entries.empty());
    EXPECT_EQ(over.InvalidLines, 0);
    EXPECT_EQ(over.Message, "核时配额文件超过 5 MiB，为避免异常占用，客户端已停止读取。");
}

// A read that failed part way: whole lines count, the torn last one does not.
TEST(CoreHourLedger, APartialReadKeepsTheWholeLines) {
    // The third line breaks off inside a key. Because of the read error it is dropped before
    // parsing, so the total is 5 + 6 = 11 and no line counts as invalid.
    const std::string content = entryLine(kCluster, "5") + entryLine(kCluster, "6") + R"({"cluster":"veltra","coreHo)";
    const CoreHourLedger ledger = parseCoreHourLedger(content, kCluster, Error("连接已断开"));
    EXPECT_DOUBLE_EQ(ledger.TotalCoreHours, 11);
    EXPECT_EQ(ledger.InvalidLines, 0);
    EXPECT_EQ(ledger.Message, "核时配额文件读取不完整: 连接已断开");

    // Without any line feed nothing remains to parse, and the message gives the read error instead
    // of saying that no quota is set.
    const CoreHourLedger nothing = parseCoreHourLedger(R"({"cluster":)", kCluster, Error("连接已断开"));
    EXPECT_FALSE(nothing.Configured);
    EXPECT_EQ(nothing.Message, "核时配额文件读取不完整: 连接已断开");
}

TEST(CoreHourLedger, FilesThatAreNotRead) {
    struct Case {
        CoreHourLedger ledger;
        std::string message;
    };
    // The wrapped error must keep its kind, or the permission case would fall through to the
    // general message. A refusal at opening takes that general message whatever its kind.
    const std::vector<Case> cases = {
        {unreadableLedger(Error("no such file", ErrorKind::NotFound)), "尚未设置核时配额。"},
        {unreadableLedger(Error::wrap("打开失败: ", Error("denied", ErrorKind::PermissionDenied))),
         "当前 SSH 用户没有读取核时配额文件的权限。"},
        {unreadableLedger(Error("连接已断开")), "暂时无法读取核时配额文件: 连接已断开"},
        // Found by lstat, then refused when opened.
        {unopenableLedger(Error("permission denied", ErrorKind::PermissionDenied)),
         "暂时无法读取核时配额文件: permission denied"},
        {ledgerNotARegularFile(), "核时配额路径存在，但不是普通文件。"},
        {oversizedLedger(), "核时配额文件超过 5 MiB，为避免异常占用，客户端已停止读取。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ledger.Message, c.message);
        EXPECT_FALSE(c.ledger.Configured);
        EXPECT_TRUE(c.ledger.Entries.empty());
    }
}

TEST(CoreHourLedger, WritesTheLineByteForByte) {
    CoreHourQuotaEntry e{"0123456789abcdef", "veltra", "2026-12-15T18:00:00+08:00", 1000, "<a> & \"b\"\n", 9};
    EXPECT_EQ(coreHourLedgerLine(e),
              R"({"id":"0123456789abcdef","cluster":"veltra","createdAt":"2026-12-15T18:00:00+08:00",)"
              R"("coreHours":1000,"note":"\u003ca\u003e \u0026 \"b\"\n"})"
              "\n");

    struct Amount {
        double value;
        const char* text;
    };
    // The amounts are picked for their digits: 0.1 + 0.2 needs 17 to read back the same, 1e12 and
    // -1e-7 are often printed with an exponent, and whole numbers must come without a decimal
    // point.
    for (const Amount& a : {Amount{-200, "-200"}, Amount{12.5, "12.5"}, Amount{0.1 + 0.2, "0.30000000000000004"},
                            Amount{1e12, "1000000000000"}, Amount{-1e-7, "-0.0000001"},
                            Amount{123456.789, "123456.789"}, Amount{1.0 / 3, "0.3333333333333333"}}) {
        e.CoreHours = a.value;
        const std::string line = coreHourLedgerLine(e);
        EXPECT_NE(line.find(std::string(",\"coreHours\":") + a.text + ",\"note\""), std::string::npos) << line;
        // What is written reads back as the same entry.
        const CoreHourLedger back = parseCoreHourLedger(line, "veltra");
        ASSERT_EQ(back.Entries.size(), 1u) << line;
        // Compared exactly and not with EXPECT_DOUBLE_EQ, which would accept a neighbouring value.
        EXPECT_EQ(back.Entries[0].CoreHours, a.value) << line;
        EXPECT_EQ(back.Entries[0].Note, e.Note);
    }
}

TEST(CoreHourLedger, AppendsAfterATornLine) {
    const std::string line = "{\"x\":1}\n";
    // The file is empty, so the '\0' passed as its last byte must not bring in a line feed.
    EXPECT_EQ(ledgerAppendBytes(0, '\0', line), line);
    EXPECT_EQ(ledgerAppendBytes(120, '\n', line), line);
    EXPECT_EQ(ledgerAppendBytes(57, '"', line), "\n" + line);
    // The entry after a torn line stays readable; the torn line counts as invalid.
    const std::string torn = entryLine(kCluster, "4").substr(0, 20);
    const CoreHourLedger ledger =
        parseCoreHourLedger(torn + ledgerAppendBytes(torn.size(), torn.back(), entryLine(kCluster, "9")), kCluster);
    EXPECT_EQ(linesAndHours(ledger), (std::vector<std::pair<std::int64_t, double>>{{2, 9}}));
    EXPECT_EQ(ledger.InvalidLines, 1);
}

}  // namespace
}  // namespace veltra::accounting
