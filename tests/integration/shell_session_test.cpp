// StartShell, WriteShell, ResizeShell and CloseShell against the test cluster,
// watching the "shell:data" events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <utility>
#include <vector>

#include "common/utf8.hpp"
#include "remote/connection.hpp"
#include "tests/integration/app_fixture.hpp"

namespace veltra {
namespace {

using JSON = nlohmann::json;

// Drives interactive shells through the app and judges them by the events they send. A test opens
// a session with start, types lines through runInShell, which waits until the output holds a
// marker, and then inspects the collected output or the closing messages. The tests share the
// profile in cluster, which SetUp connects and the test of the endings replaces when a case has
// dropped the connection. A new shell on a cluster ends the one before it.
class ShellSessions : public testing::AppOnCluster {
protected:
    void SetUp() override {
        AppOnCluster::SetUp();
        // Skipping or failing in the base SetUp only returns from that function, so without this
        // check the profile would be connected with no usable cluster behind it.
        if (IsSkipped() || HasFatalFailure()) return;
        cluster = connectedProfile();
    }

    std::string start(long long columns, long long rows) {
        auto id = app.StartShell(cluster, columns, rows);
        EXPECT_TRUE(id.ok()) << id.error().message();
        return id ? *id : "";
    }

    // Runs a command line in the shell; true once `marker` has been printed.
    // The marker is printed from two quoted halves, so the echo of the typed
    // line does not count.
    bool runInShell(const std::string& id, const std::string& line, const std::string& marker) {
        // READY is typed as 'RE''ADY', which the remote shell joins into one word. A marker needs
        // at least two characters, or the typed line would contain it whole, and must differ from
        // the session's earlier ones, because the search covers all output so far.
        const std::string half = marker.substr(0, marker.size() / 2);
        const std::string rest = marker.substr(marker.size() / 2);
        Status written = app.WriteShell(id, line + "; echo '" + half + "''" + rest + "'\n");
        EXPECT_TRUE(written.ok()) << written.error().message();
        return eventually([&] { return shellOutput(id).find(marker) != std::string::npos; });
    }

    std::string cluster;
};

TEST_F(ShellSessions, SizesDefaultsAndResize) {
    struct Case {
        long long columns, rows;
        std::string size;  // as `stty size` prints it: rows columns
    };
    // Zero and 19x4 fall back to 100 columns by 30 rows, while 20x5 is taken as given, so the
    // smallest accepted size is tested right at its edge.
    const std::vector<Case> cases = {{0, 0, "30 100"}, {19, 4, "30 100"}, {20, 5, "5 20"}, {132, 43, "43 132"}};
    std::string previous;
    for (const Case& c : cases) {
        const std::string id = start(c.columns, c.rows);
        ASSERT_TRUE(runInShell(id, "stty size", "SIZE-DONE")) << shellOutput(id);
        EXPECT_NE(shellOutput(id).find(c.size + "\r\n"), std::string::npos) << c.columns << "x" << c.rows;
        if (!previous.empty()) {  // a second shell of the cluster ends the first
            EXPECT_TRUE(eventually([&] { return !closingMessages(previous).empty(); }));
            EXPECT_EQ(closingMessages(previous), std::vector<std::string>{"终端会话已结束"});
            EXPECT_EQ(app.WriteShell(previous, "x").error().message(), "终端会话不存在");
        }
        previous = id;
    }

    // The session starts at 132x43, so "50 150" can come only from this first call. The two
    // ignored ones still return success and must not change even the one usable value they carry.
    EXPECT_TRUE(app.ResizeShell(previous, 150, 50).ok());
    EXPECT_TRUE(app.ResizeShell(previous, 0, 50).ok());   // ignored
    EXPECT_TRUE(app.ResizeShell(previous, 90, -1).ok());  // ignored
    ASSERT_TRUE(runInShell(previous, "stty size", "RESIZED"));
    EXPECT_NE(shellOutput(previous).find("50 150\r\n"), std::string::npos);

    // An unusable size succeeds even for an unknown session, whereas a usable one reports that the
    // session does not exist.
    EXPECT_TRUE(app.ResizeShell("no-such-session", 0, 0).ok());
    EXPECT_EQ(app.ResizeShell("no-such-session", 80, 24).error().message(), "终端会话不存在");
    EXPECT_EQ(app.WriteShell("no-such-session", "ls\n").error().message(), "终端会话不存在");
    app.CloseShell("no-such-session");
}

TEST_F(ShellSessions, ABurstArrivesCompleteAndInOrder) {
    const std::string id = start(80, 24);
    ASSERT_TRUE(runInShell(id, "seq 1 40000", "SEQ-DONE"));
    std::string expected;
    for (int i = 1; i <= 40000; ++i) expected += std::to_string(i) + "\r\n";
    const std::string output = shellOutput(id);
    EXPECT_NE(output.find(expected), std::string::npos);

    std::size_t pieces = 0;
    for (const JSON& e : shellEvents(id)) {
        const std::string data = e["data"];
        // A UTF-8 character has at most four bytes, so up to three can be left over from an
        // unfinished one; the limit allows for them on top of 32768.
        EXPECT_LE(data.size(), 32768U + 3U);
        EXPECT_FALSE(data.empty());
        ++pieces;
    }
    // The expected text has 268894 bytes, and 268894 / 32768 gives 8 in whole numbers, so at least
    // eight events are needed.
    EXPECT_GE(pieces, expected.size() / 32768);
}

TEST_F(ShellSessions, OutputIsTextWithWholeCharacters) {
    const std::string id = start(80, 24);
    // 30000 three-byte characters, then a byte that is not UTF-8.
    ASSERT_TRUE(runInShell(id, "printf '\\344\\270\\255%.0s' $(seq 1 30000); printf '\\377<\\n'", "UTF-DONE"));
    // 90000 bytes do not fit into one piece, and 32768 is not a multiple of three, so cuts by size
    // alone would split characters. The typed line holds only octal escapes and cannot match.
    std::string many;
    for (int i = 0; i < 30000; ++i) many += "中";
    EXPECT_NE(shellOutput(id).find(many + "\uFFFD<"), std::string::npos);
    for (const JSON& e : shellEvents(id)) {
        const std::string data = e["data"];
        // toValid leaves valid text unchanged, so a character split between two events fails here
        // even where the joined output looks right.
        EXPECT_EQ(utf8::toValid(data), data);
    }
}

// The pid of the server process that carries the shell's connection.
int sshdPid(const std::string& output) {
    // The echoed command also contains the label, followed by "$((PPID))", so the search goes on
    // until a digit follows; stoi then stops at the line end.
    for (std::size_t at = output.find("SSHD-PID="); at != std::string::npos; at = output.find("SSHD-PID=", at + 1)) {
        const std::size_t digits = at + 9;
        if (digits < output.size() && std::isdigit(static_cast<unsigned char>(output[digits]))) {
            return std::stoi(output.substr(digits));
        }
    }
    return 0;
}

TEST_F(ShellSessions, EveryWayOfEndingSendsOneClosingEvent) {
    struct Case {
        std::string name;
        std::function<void(const std::string& id)> end;
        std::string message;  // the closing message begins with it
    };
    const std::vector<Case> cases = {
        {"exit", [&](const std::string& id) { ASSERT_TRUE(app.WriteShell(id, "exit\n").ok()); }, "终端会话已结束"},
        {"exit 3", [&](const std::string& id) { ASSERT_TRUE(app.WriteShell(id, "exit 3\n").ok()); },
         "终端会话已断开: 远端进程以退出码 3 结束"},
        {"CloseShell", [&](const std::string& id) { app.CloseShell(id); }, "终端会话已结束"},
        {"the connection breaks",
         [&](const std::string& id) {
             ASSERT_TRUE(runInShell(id, "echo SSHD-PID=$((PPID))", "PID-SHOWN"));
             const int pid = sshdPid(shellOutput(id));
             // kill with 0 would signal the test's own process group, and sshdPid returns 0 when
             // it finds nothing. The signal is sent locally, so the server must run on this
             // machine.
             ASSERT_GT(pid, 1);
             ::kill(pid, SIGKILL);  // the server process of this test's own connection
         },
         "终端会话已断开: SSH 连接已中断: "},
        {"DisconnectCluster", [&](const std::string&) { app.DisconnectCluster(cluster); }, "终端会话已结束"},
    };
    for (const Case& c : cases) {
        if (!app.IsConnected(cluster)) cluster = connectedProfile();
        const std::string id = start(80, 24);
        ASSERT_TRUE(runInShell(id, "true", "READY")) << c.name;
        c.end(id);
        EXPECT_TRUE(eventually([&] { return !closingMessages(id).empty(); })) << c.name;
        const std::vector<std::string> messages = closingMessages(id);
        ASSERT_EQ(messages.size(), 1U) << c.name;
        EXPECT_EQ(messages[0].rfind(c.message, 0), 0U) << c.name << ": " << messages[0];
        const JSON last = shellEvents(id).back();
        // Comparing the entire object also fixes that the closing event is the last one, has no
        // output and carries no further fields.
        EXPECT_EQ(last, (JSON{{"sessionId", id}, {"data", ""}, {"closed", true}, {"message", messages[0]}}));
        EXPECT_EQ(app.WriteShell(id, "ls\n").error().message(), "终端会话不存在") << c.name;
        if (c.name == "the connection breaks") {  // no longer connected; its operations say why
            EXPECT_FALSE(app.IsConnected(cluster));
            EXPECT_EQ(app.StartShell(cluster, 80, 24).error().message().rfind("SSH 连接已中断: ", 0), 0U);
            app.DisconnectCluster(cluster);
        }
    }
    EXPECT_FALSE(app.IsConnected(cluster));
    EXPECT_EQ(app.StartShell(cluster, 80, 24).error().message(), "请先连接集群");
}

// Takes LANG and the LC_* variables out of this process's environment and
// puts back what was there afterwards.
class ClientLocale {
public:
    explicit ClientLocale(const std::vector<std::pair<std::string, std::string>>& set) {
        // Names and values are copied before anything is unset, because unsetenv changes the list
        // this loop walks.
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            if (name == "LANG" || name.rfind("LC_", 0) == 0) saved_.emplace_back(name, entry.substr(name.size() + 1));
        }
        for (const auto& [name, value] : saved_) unsetenv(name.c_str());
        for (const auto& [name, value] : set) setenv(name.c_str(), value.c_str(), 1);
        set_ = set;
    }
    ~ClientLocale() {
        // Removal comes first: a LANG that was both saved and set would otherwise be restored and
        // then deleted.
        for (const auto& [name, value] : set_) unsetenv(name.c_str());
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }
    ClientLocale(const ClientLocale&) = delete;
    ClientLocale& operator=(const ClientLocale&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> saved_;
    std::vector<std::pair<std::string, std::string>> set_;
};

TEST_F(ShellSessions, TheTerminalGetsTheClientsLocale) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> client;
        std::string remote;  // LANG, LC_TIME and LC_ALL as the remote shell sees them
    };
    // LANG falls back to C.UTF-8 when the client has no locale at all, but stays empty when LC_ALL
    // alone is given.
    const std::vector<Case> cases = {
        {{{"LANG", "C.UTF-8"}, {"LC_TIME", "POSIX"}}, "<C.UTF-8|POSIX|>"},
        {{}, "<C.UTF-8||>"},
        {{{"LC_ALL", "C.UTF-8"}}, "<||C.UTF-8>"},
    };
    for (const Case& c : cases) {
        std::string id;
        {
            ClientLocale locale(c.client);
            id = start(80, 24);
        }
        // One character of three bytes: a UTF-8 locale counts one.
        ASSERT_TRUE(
            runInShell(id, "echo \"<$LANG|$LC_TIME|$LC_ALL>\"; printf '\\344\\270\\255' | wc -m", "LOCALE-SHOWN"));
        EXPECT_NE(shellOutput(id).find(c.remote + "\r\n1\r\n"), std::string::npos) << c.remote << "\n"
                                                                                   << shellOutput(id);
    }
}

TEST_F(ShellSessions, BoundOperationsByName) {
    const JSON id = *app.call("StartShell", JSON::array({cluster, 0, 0}));
    ASSERT_TRUE(id.is_string());
    EXPECT_EQ(*app.call("ResizeShell", JSON::array({id, 100, 40})), JSON(nullptr));
    // The quotes keep the echoed line from containing by-name, so only the command's output
    // matches.
    EXPECT_EQ(*app.call("WriteShell", JSON::array({id, "echo by'-'name\n"})), JSON(nullptr));
    EXPECT_TRUE(eventually([&] { return shellOutput(id).find("by-name") != std::string::npos; }));
    EXPECT_EQ(*app.call("CloseShell", JSON::array({id})), JSON(nullptr));
    EXPECT_TRUE(eventually([&] { return !closingMessages(id).empty(); }));
    EXPECT_EQ(app.call("WriteShell", JSON::array({id, "x"})).error().message(), "终端会话不存在");
}

}  // namespace
}  // namespace veltra
