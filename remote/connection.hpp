// The open SSH connection of one cluster. Every command runs in a session of
// its own.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "remote/deadline.hpp"
#include "remote/remote_errors.hpp"
#include "remote/session.hpp"
#include "remote/ssh_connection.hpp"

namespace veltra::remote {

// Thread-safe: any number of threads may run commands on it, and close it, at once.
class RemoteConnection {
public:
    explicit RemoteConnection(std::unique_ptr<SSHConnection> client);
    ~RemoteConnection();
    RemoteConnection(const RemoteConnection&) = delete;
    RemoteConnection& operator=(const RemoteConnection&) = delete;

    // Runs one command line and gives its standard output and standard error,
    // merged and trimmed of white space. A failing command that printed
    // something fails with exactly that text. A command that ran and exited
    // with a non-zero status fails with ErrorKind::NonZeroExit, a time-out or
    // a lost connection with kinds of their own. The limit covers the wait
    // for a free channel too.
    Result<std::string> Run(std::string_view command, std::chrono::milliseconds limit = kCommandTimeout);
    // As Run, with `input` as the command's standard input.
    Result<std::string> RunWithInput(std::string_view command, std::string_view input,
                                     std::chrono::milliseconds limit = kCommandTimeout);

    // A new session; "连接已断开" once closed.
    Result<std::unique_ptr<Session>> NewSession(const Deadline& deadline = std::nullopt);
    // The client itself, for SFTP; "连接已断开" once closed.
    Result<std::shared_ptr<SSHConnection>> SSHClient();

    // Ends every session, command and waiter on the connection. Idempotent.
    void Close();

    // Why the network connection has failed ("SSH 连接已中断: ..."): every
    // call on it fails from then on. None while it works, and none once
    // closed, which is no failure.
    std::optional<Error> lost();

private:
    std::shared_mutex mu_;
    std::shared_ptr<SSHConnection> client_;
};

}  // namespace veltra::remote
