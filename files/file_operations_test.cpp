/*
 * Checks the parts of the file operations that need no server: mode strings, sorting,
 * lower-casing, directory names and the JSON the page receives. Entries are built by hand and
 * passed straight to the functions, so no SFTP client is involved. The cases lean towards bytes
 * that are not valid UTF-8, embedded NULs and ties in the sort order.
 */
#include "files/file_operations.hpp"

#include <gtest/gtest.h>

namespace veltra::files {
namespace {

TEST(FileOperations, ModeStrings) {
    struct Case {
        std::uint32_t permissions;
        const char* mode;
    };
    // Covers each file type and special bit. The last case has no type bits at all and reads like
    // a regular file, since neither adds a letter.
    const Case cases[] = {
        {0100644, "-rw-r--r--"}, {0040755, "drwxr-xr-x"},  {0120777, "Lrwxrwxrwx"}, {0020666, "Dcrw-rw-rw-"},
        {0060660, "Drw-rw----"}, {0041777, "dtrwxrwxrwx"}, {0010600, "prw-------"}, {0140755, "Srwxr-xr-x"},
        {0104755, "urwxr-xr-x"}, {0102755, "grwxr-xr-x"},  {0100000, "----------"}, {0000644, "-rw-r--r--"},
    };
    for (const Case& c : cases) EXPECT_EQ(modeString(c.permissions), c.mode) << std::oct << c.permissions;
}

std::vector<std::string> namesOf(const std::vector<FileEntry>& entries) {
    std::vector<std::string> names;
    for (const FileEntry& e : entries) names.push_back(e.Name);
    return names;
}

// Names are added out of order. ".hidden" leads the files because "." sorts before letters, and
// "ÄPFEL" comes last because its lower-case form starts with a byte above ASCII.
TEST(FileOperations, DirectoriesFirstThenLowerCasedNames) {
    std::vector<FileEntry> entries;
    auto add = [&entries](std::string name, bool dir, std::string path = {}) {
        FileEntry e;
        e.Name = std::move(name);
        e.IsDir = dir;
        e.Path = std::move(path);
        entries.push_back(e);
    };
    add("b.txt", false);
    add("A.txt", false);
    add("docs", true);
    add("Zeta", true);
    add("ÄPFEL", false);
    add("apfel", false);
    add("Same", false, "first");
    add("same", false, "second");
    add(".hidden", false);
    sortFileEntries(entries);
    EXPECT_EQ(namesOf(entries), (std::vector<std::string>{"docs", "Zeta", ".hidden", "A.txt", "apfel", "b.txt", "Same",
                                                          "same", "ÄPFEL"}));
    // Equal lower-cased names keep the server's order.
    EXPECT_EQ(entries[6].Path, "first");
    EXPECT_EQ(entries[7].Path, "second");
}

TEST(FileOperations, EntryPathsOnTheWire) {
    using namespace std::string_literals;
    struct Case {
        std::string path, shown, exact;
    };
    // An invalid byte appears in the exact form as a NUL and two hexadecimal digits, so \xFF
    // becomes NUL, "ff". The cut-off sequence \xE6\x95 shows as one U+FFFD but keeps both bytes in
    // the exact form. The s suffix keeps the NULs in the expected strings.
    const Case cases[] = {
        {"/home/u/a.txt", "/home/u/a.txt", "/home/u/a.txt"},
        {"/home/u/数据 甲.csv", "/home/u/数据 甲.csv", "/home/u/数据 甲.csv"},
        {"/home/u/x\xFFy", "/home/u/x\uFFFDy", "/home/u/x\0ffy"s},
        {"/home/\xC3/\xE6\x95", "/home/\uFFFD/\uFFFD", "/home/\0c3/\0e6\095"s},
    };
    for (const Case& c : cases) {
        FileEntry e;
        e.Path = c.path;
        const nlohmann::json j = toJSON(e);
        EXPECT_EQ(j["path"], nlohmann::json::parse("\"" + c.shown + "\"")) << c.path;
        EXPECT_EQ(j["rawPath"], c.exact) << c.path;
    }
}

TEST(FileOperations, LowerCaseKeepsInvalidBytes) {
    // Letters map one by one: the last Σ becomes σ and not the word-final ς, and ß stays as it is.
    EXPECT_EQ(lowerCaseName("ÀÉÎ ΣΑΣ Straße"), "àéî σασ straße");
    // The literal is split because "B" is a hexadecimal digit and would otherwise be read as part
    // of the \xff escape.
    EXPECT_EQ(lowerCaseName(std::string("A\xff"
                                        "B",
                                        3)),
              std::string("a\xff"
                          "b",
                          3));
}

TEST(FileOperations, DirectoryNames) {
    // The string with a NUL is built with its length, since a plain literal would be cut to "a"
    // and accepted.
    const std::vector<std::string> refused = {"", "   ", ".", "..", " .. ", "a/b", "/", std::string("a\0b", 3)};
    for (const std::string& bad : refused) {
        auto r = checkDirectoryName(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message(), "目录名称无效");
    }
    EXPECT_EQ(*checkDirectoryName("  new dir \t"), "new dir");
    // A backslash is an ordinary character in a POSIX name, and three dots have no special
    // meaning.
    EXPECT_EQ(*checkDirectoryName("a\\b"), "a\\b");
    EXPECT_EQ(*checkDirectoryName("..."), "...");
}

TEST(FileOperations, ListResultJSON) {
    FileListResult r{"/home/u", "/home/u", "", {}};
    auto j = toJSON(r);
    EXPECT_TRUE(j["entries"].is_array());
    EXPECT_EQ(j["entries"].size(), 0u);
    EXPECT_EQ(j["parent"], "");

    FileEntry e{"a", "/home/u/a", 12, "-rw-r--r--", 0, false, true, false};
    r.Entries.push_back(e);
    j = toJSON(r);
    const auto& entry = j["entries"][0];
    for (const char* key : {"name", "path", "size", "mode", "modifiedAt", "isDir", "isSymlink", "canOpen"}) {
        EXPECT_TRUE(entry.contains(key)) << key;
    }
    EXPECT_EQ(entry["size"], 12);
    EXPECT_EQ(entry["isSymlink"], true);
    const std::string at = entry["modifiedAt"];
    // Second 0 falls in 1969 or 1970 depending on the time zone, so only the century is compared.
    EXPECT_EQ(at.substr(0, 2), "19") << at;  // the epoch in local time, RFC 3339
}

}  // namespace
}  // namespace veltra::files
