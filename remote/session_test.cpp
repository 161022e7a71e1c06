/*
 * Checks, without opening a connection, the terminal request and locale variables prepared for a
 * remote shell, and the user-facing text that replaces remote errors.
 */
#include "remote/session.hpp"

#include <gtest/gtest.h>

#include "remote/remote_errors.hpp"
#include "remote/shell_session.hpp"

namespace veltra::remote {
namespace {

TEST(ShellPty, SizesAndModes) {
    struct Case {
        long long columns, rows;
        int wantColumns, wantRows;
    };
    // Each dimension is judged alone: 19 columns or 4 rows fall back to 100 or 30, while -3
    // columns leaves 200 rows intact. The 64-bit inputs catch narrowing before the clamp, since
    // 1LL << 40 cut to 32 bits is 0.
    for (const Case& c : std::vector<Case>{{0, 0, 100, 30},
                                           {19, 4, 100, 30},
                                           {20, 5, 20, 5},
                                           {-3, 200, 100, 200},
                                           {1LL << 40, 1LL << 40, 65535, 65535}}) {
        const PtyRequest pty = shellPtyRequest(c.columns, c.rows);
        EXPECT_EQ(pty.columns, c.wantColumns) << c.columns;
        EXPECT_EQ(pty.rows, c.wantRows) << c.rows;
        EXPECT_EQ(pty.term, "xterm-256color");
    }
    const std::string modes = shellPtyRequest(80, 24).modes;
    // The explicit length keeps the embedded NULs: three 5-byte pairs plus the terminator make 16.
    EXPECT_EQ(modes, std::string("\x35\0\0\0\x01\x80\0\0\x38\x40\x81\0\0\x38\x40\0", 16));
}

TEST(ShellLocale, LangAndLcVariablesOrCUTF8) {
    struct Case {
        std::vector<const char*> environment;
        std::vector<std::pair<std::string, std::string>> want;
    };
    // LANG comes first whatever the input order; empty values are dropped, so an empty LANG yields
    // the fallback.
    const std::vector<Case> cases{
        {{"PATH=/bin", "LC_TIME=de_DE.UTF-8", "LANG=zh_CN.UTF-8", "LC_ALL=", "LANGUAGE=zh", "XLC_X=1"},
         {{"LANG", "zh_CN.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}},
        {{"HOME=/root", "LANG="}, {{"LANG", "C.UTF-8"}}},
        {{}, {{"LANG", "C.UTF-8"}}},
    };
    for (Case c : cases) {
        // The null entry ends the array, as in environ.
        c.environment.push_back(nullptr);
        EXPECT_EQ(localeEnvironment(c.environment.data()), c.want);
    }
}

TEST(RemoteErrors, TimeoutsBecomeTheCommandMessage) {
    EXPECT_EQ(friendlyRemoteError(ioTimeoutError()).message(), "远端命令执行超过 45 秒，请检查集群状态");
    // Wrapping keeps the timeout recognisable, and 1500 ms reads as 2 seconds.
    EXPECT_EQ(friendlyRemoteError(Error::wrap("x: ", ioTimeoutError()), std::chrono::milliseconds(1500)).message(),
              "远端命令执行超过 2 秒，请检查集群状态");
    EXPECT_EQ(friendlyRemoteError(closedError()).message(), "连接已断开");
}

}  // namespace
}  // namespace veltra::remote
