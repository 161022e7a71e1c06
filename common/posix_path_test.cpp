/*
 * Checks the path functions on literal strings, mostly edge cases: empty paths, the root, doubled
 * or trailing slashes, and ".." that climbs past the start. No file system is touched.
 */
#include "common/posix_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::posixPath {
namespace {

TEST(PosixPath, CleanIsLexical) {
    struct Case {
        std::string in, out;
    };
    // Three dots are an ordinary name, so "/a/.../b" stays as it is, while "a/../" cancels out and
    // leaves ".".
    const std::vector<Case> cases = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"//", "/"},
        {"/a//b/", "/a/b"},
        {"a/./b/.", "a/b"},
        {"/a/../b", "/b"},
        {"/../..", "/"},
        {"../a", "../a"},
        {"a/../..", ".."},
        {"a/b/../../c", "c"},
        {"/home/u/../../x", "/x"},
        {"/a/.../b", "/a/.../b"},
        {"a/../", "."},
    };
    for (const Case& c : cases) EXPECT_EQ(clean(c.in), c.out) << c.in;
}

TEST(PosixPath, JoinBaseAndDir) {
    EXPECT_EQ(join("/home/u", "jobs"), "/home/u/jobs");
    // The slash added between the parts makes three in a row here; clean drops the empty elements.
    EXPECT_EQ(join("/home/u/", "/jobs/"), "/home/u/jobs");
    EXPECT_EQ(join("/home/u", "../v"), "/home/v");
    EXPECT_EQ(join("", "x"), "x");
    EXPECT_EQ(join("", ""), "");
    EXPECT_EQ(base("/home/u/file.txt"), "file.txt");
    EXPECT_EQ(base("/home/u/dir/"), "dir");
    EXPECT_EQ(base("/"), "/");
    EXPECT_EQ(base(""), ".");
    EXPECT_EQ(dir("/home/u/file.txt"), "/home/u");
    EXPECT_EQ(dir("/file"), "/");
    EXPECT_EQ(dir("file"), ".");
    EXPECT_TRUE(isAbsolute("/x"));
    EXPECT_FALSE(isAbsolute("x/"));
}

}  // namespace
}  // namespace veltra::posixPath
