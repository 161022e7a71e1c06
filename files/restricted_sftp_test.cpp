/*
 * Runs readRemoteHome against one scripted reply per case and compares either the home or the
 * failure's text.
 */
#include "files/restricted_sftp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/scripted_commands.hpp"

namespace veltra::files {
namespace {

using namespace std::chrono_literals;
using namespace veltra::testing;

TEST(RemoteHome, PrintedByTheLoginShellOrWhyNot) {
    const std::string line = "printf '%s' \"$HOME\"";
    struct Case {
        const char* name;
        ScriptedCommand reply;
        std::string outcome;  // the home, or the failure's text
    };
    // The word before the colon tells the failures apart: the exit and the time-out keep their own
    // kind though both get the same general message, and empty output has no kind to pass on. Only
    // the lost connection keeps its own message.
    const std::vector<Case> cases = {
        {"the home", {line, "/home/u"}, "/home/u"},
        {"blanks around it go", {line, " /home/u \n"}, "/home/u"},
        {"nothing printed", {line, ""}, "other: 无法确定远端用户目录"},
        {"the command fails", {line, exitedWith(1, "printf: odd")}, "exit: 无法确定远端用户目录"},
        {"a time-out", {line, timedOut(4s)}, "timeout: 无法确定远端用户目录"},
        {"a lost connection says so", {line, connectionLost()}, "closed: SSH 连接已中断: 连接被重置"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCommands cluster({c.reply});
        auto home = readRemoteHome(cluster, 4s);
        EXPECT_EQ(home ? *home : failureText(home.error()), c.outcome);
    }
}

}  // namespace
}  // namespace veltra::files
