// An interactive login shell in a pseudo-terminal, streamed to the page as
// "shell:data" events: two readers (standard output, standard error) and a
// waiter that sends the one closing event.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "remote/session.hpp"

namespace veltra::remote {

struct ShellEvent {
    std::string SessionID;
    std::string Data;  // valid UTF-8; empty in the closing event
    bool Closed = false;
    std::string Message;
};

// The pty request of every shell: "xterm-256color", echo on, 14400 baud;
// columns below 20 become 100, rows below 5 become 30.
PtyRequest shellPtyRequest(long long columns, long long rows);

// The locale of the terminal: LANG and the LC_* variables of `environment`
// (a NULL-terminated list of "NAME=value"), in name order, or LANG=C.UTF-8
// when it has none; variables without a value are left out. They are sent
// as environment requests before the shell starts, as OpenSSH's client does
// with "SendEnv LANG LC_*"; servers that do not accept them refuse them and
// the shell starts all the same.
std::vector<std::pair<std::string, std::string>> localeEnvironment(const char* const* environment);

// Terminal sizes beyond any screen are capped so that they fit the request.
inline constexpr long long kMaxTerminalSize = 65535;
int clampTerminalSize(long long value);

// Thread-safe: writes, resizes and the close may come from any thread while
// its readers and its waiter run.
class ShellSession : public std::enable_shared_from_this<ShellSession> {
public:
    static constexpr std::size_t kReadBuffer = 32768;

    ShellSession(std::string id, std::string clusterID, std::unique_ptr<Session> session);

    const std::string ID;
    const std::string ClusterID;

    // Sends the locale of the client's environment, then starts the shell.
    Status startLoginShell(const Deadline& deadline);

    // Starts the readers and the waiter. The waiter calls `ended` once the
    // remote side is gone, then emits the closing event, then `finished`.
    void stream(std::function<void(const ShellEvent&)> emit, std::function<void()> ended,
                std::function<void()> finished);

    // Fail with "终端会话已结束" once the client has closed the session.
    Status write(const std::string& data);
    Status resize(int columns, int rows);

    // Closes standard input and the session, once; interrupts a blocked write.
    void close();
    bool isClosed();

private:
    void streamShell(Stream stream, const std::function<void(const ShellEvent&)>& emit);
    std::string endingMessage();

    std::mutex mu_;  // serialises writes, resizes and the close
    std::atomic<bool> closed_{false};
    const std::unique_ptr<Session> session_;
};

}  // namespace veltra::remote
