/*
 * Checks quoting as text and by passing it to the real /bin/sh. printedBySh puts the quoted value
 * into a printf command, runSh spawns the shell and collects its output through a pipe, and the
 * value must come back byte for byte. Chosen awkward values are followed by random ones from a
 * fixed seed.
 */
#include "common/shell_quote.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace veltra {
namespace {

// Runs `sh -c SCRIPT` and returns what it printed on standard output.
std::string runSh(const std::string& script) {
    int fds[2];
    if (pipe(fds) != 0) return "<pipe failed>";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Run in the child in the order added: the pipe's write end becomes standard output, then the
    // unused read end is closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv{const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                            nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or the read loop below would never see end of file.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    // pid is set only when the spawn succeeded. Waiting comes after the reading, since a child
    // with more output than the pipe holds would block and never exit.
    if (rc == 0) waitpid(pid, nullptr, 0);
    return out;
}

// The angle brackets make an empty value visible as "<>". The value is an argument, not the
// format, so "%s %d" is printed as it stands.
std::string printedBySh(const std::string& value) { return runSh("printf '<%s>' " + quoteShellWord(value)); }

TEST(ShellQuote, QuotesAsOneWord) {
    EXPECT_EQ(quoteShellWord(""), "''");
    EXPECT_EQ(quoteShellWord("a b"), "'a b'");
    EXPECT_EQ(quoteShellWord("it's"), "'it'\\''s'");
}

TEST(ShellQuote, SpecialValuesReachTheShellUnchanged) {
    const std::vector<std::string> values = {
        "",      "-n",     "--help",   "a b\tc",       "'", "''", "\"",        "$HOME",
        "`id`",  "$(id)",  "a\nb\n",   "\\",           "*", "~",  "中文 目录", "semi;colon|pipe&",
        "%s %d", "!event", "#comment", "\x01\x7F\xFF",
    };
    for (const std::string& v : values) EXPECT_EQ(printedBySh(v), "<" + v + ">") << v;
}

TEST(ShellQuote, RandomStringsWithoutNulRoundTripThroughSh) {
    std::mt19937 rng(20261215);
    // Weighted towards the characters a shell treats specially.
    const std::string special = "'\"\\$`!*?[]{}()<>|&;#~ \t\n-=%";
    // Bytes start at 1 because a NUL would end the C string that carries the script.
    std::uniform_int_distribution<int> length(0, 24), pick(0, 2), anyByte(1, 255);
    std::uniform_int_distribution<std::size_t> specialIndex(0, special.size() - 1);
    const std::vector<std::string> nonASCII = {"中", "é", "\xF0\x9F\x98\x80"};
    for (int round = 0; round < 150; ++round) {
        std::string v;
        const int n = length(rng);
        for (int i = 0; i < n; ++i) {
            switch (pick(rng)) {
                case 0: v += special[specialIndex(rng)]; break;
                case 1: v += static_cast<char>(anyByte(rng)); break;
                default: v += nonASCII[static_cast<std::size_t>(i) % nonASCII.size()]; break;
            }
        }
        ASSERT_EQ(printedBySh(v), "<" + v + ">") << "value #" << round;
    }
}

}  // namespace
}  // namespace veltra
