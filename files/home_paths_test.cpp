/*
 * Checks the path rules as pure text, with tables of inputs and expected answers and no server.
 * The cases centre on the edges: the home itself, siblings that share its prefix, ".." that climbs
 * out, and relative input.
 */
#include "files/home_paths.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace veltra::files {
namespace {

TEST(HomePaths, WithinHome) {
    struct Case {
        const char* home;
        const char* candidate;
        bool within;
    };
    // /home/alicex shares the home's letters but not its slash, so it is outside. A relative
    // candidate is never taken from the home here, so "docs" is outside as well, even when the
    // home is the root.
    const std::vector<Case> cases = {
        {"/home/alice", "/home/alice", true},
        {"/home/alice", "/home/alice/", true},
        {"/home/alice", "/home/alice/a/../b", true},
        {"/home/alice/", "/home/alice/x", true},
        {"/home/alice", "/home/alice/../bob", false},
        {"/home/alice", "/home/alicex", false},
        {"/home/alice", "/home", false},
        {"/home/alice", "docs", false},
        {"/", "/etc", true},
        {"/", "etc", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isWithinHome(c.home, c.candidate), c.within) << c.home << " " << c.candidate;
        EXPECT_EQ(isSameOrDescendant(c.home, c.candidate), c.within);
    }
}

TEST(HomePaths, ManagedEntries) {
    struct Case {
        const char* requested;
        const char* result;  // path, or the error message
        bool ok;
    };
    // Here relative requests do start from the home: "docs/a.txt" is accepted, while "../bob"
    // climbs to /home/bob and is refused. Blank input and the home itself have messages of their
    // own.
    const std::vector<Case> cases = {
        {"docs/a.txt", "/home/alice/docs/a.txt", true},
        {" /home/alice/x ", "/home/alice/x", true},
        {"/home/alice/a/../b/", "/home/alice/b", true},
        {"", "请选择要操作的文件或文件夹", false},
        {" \t", "请选择要操作的文件或文件夹", false},
        {".", "不能操作用户目录本身", false},
        {"/home/alice/", "不能操作用户目录本身", false},
        {"../bob", "文件操作仅允许在用户目录中进行", false},
        {"/etc/passwd", "文件操作仅允许在用户目录中进行", false},
    };
    for (const Case& c : cases) {
        auto r = cleanManagedEntryPath("/home/alice", c.requested);
        ASSERT_EQ(r.ok(), c.ok) << c.requested;
        EXPECT_EQ(r.ok() ? *r : r.error().message(), c.result);
    }
}

TEST(HomePaths, RelativeToHome) {
    EXPECT_EQ(homeRelativePath("/home/u", "/home/u"), ".");
    EXPECT_EQ(homeRelativePath("/home/u/", "/home/u/run/"), "run");
    EXPECT_EQ(homeRelativePath("/home/u", "/home/u/.corvane-client/jobs/x"), ".corvane-client/jobs/x");
    // A path elsewhere comes back cleaned, so the doubled slash is gone.
    EXPECT_EQ(homeRelativePath("/home/u", "/scratch//u"), "/scratch/u");
    EXPECT_EQ(homeRelativePath("/home/u", "/home/uu"), "/home/uu");
}

}  // namespace
}  // namespace veltra::files
