#include "files/exact_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/home_paths.hpp"

namespace veltra::files {
namespace {

using namespace std::string_literals;

TEST(ExactPath, EveryPathHasOneExactFormThatGivesItsBytesBack) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"/home/u/notes.txt", "/home/u/notes.txt"},
        {"/home/u/数据 ü", "/home/u/数据 ü"},
        // A real U+FFFD is text like any other; the invalid byte is not.
        {"/home/u/x\xEF\xBF\xBDy.txt", "/home/u/x\xEF\xBF\xBDy.txt"},
        {"/home/u/x\xFFy.txt", "/home/u/x\0ffy.txt"s},
        {"/home/u/\xC3", "/home/u/\0c3"s},
        {"/home/u/\xE2\x82/\x80", "/home/u/\0e2\082/\080"s},
        {"/home/u/\xED\xA0\x80", "/home/u/\0ed\0a0\080"s},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exactPathText(c.bytes), c.text) << c.bytes;
        auto back = pathFromPage(c.text);
        ASSERT_TRUE(back.ok()) << c.bytes << ": " << back.error().message();
        EXPECT_EQ(*back, c.bytes);
    }
}

TEST(ExactPath, TextThatIsNoExactFormIsRefused) {
    const std::vector<std::string> refused = {
        "/home/u/x\0"s,  // cut short
        "/home/u/x\0f"s,
        "/home/u/x\0FFy"s,    // upper-case digits
        "/home/u/x\0zzy"s,    // no digits
        "/home/u/\0c3\0a9"s,  // an escaped "é", which travels as itself
        "/home/u/\0"
        "2f"s,  // an escaped "/"
        "/home/u/a\0"
        "00b"s,                   // an escaped NUL, which no name holds
        "/home/u/x\xFFy",         // raw bytes that are not UTF-8
        "/home/u/\0e2\x82\xAC"s,  // an escape completed by raw bytes into "€"
    };
    for (const std::string& text : refused) {
        EXPECT_EQ(pathFromPage(text).error().message(), "路径编码无效，无法确定要操作的文件或文件夹") << text;
    }
}

// The confinement rules hold for the decoded bytes: ".." and the home are
// recognised through escapes next to them, and a path is never cut at a NUL.
TEST(ExactPath, ManagedEntriesAreCheckedOnTheDecodedBytes) {
    EXPECT_EQ(cleanManagedEntryPath("/home/u", "/home/u/d\0ff/../x"s).value(), "/home/u/x");
    EXPECT_EQ(cleanManagedEntryPath("/home/u", "d\0ff/x"s).value(), "/home/u/d\xFF/x");
    EXPECT_EQ(cleanManagedEntryPath("/home/u", "/home/u/\0ff/../.."s).error().message(),
              "文件操作仅允许在用户目录中进行");
    EXPECT_EQ(cleanManagedEntryPath("/home/u",
                                    "/home/u/x\0"
                                    "00/../../etc"s)
                  .error()
                  .message(),
              "路径编码无效，无法确定要操作的文件或文件夹");
}

}  // namespace
}  // namespace veltra::files
