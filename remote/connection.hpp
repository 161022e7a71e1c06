// The open SSH connection of one cluster. Every command runs in a session of
// its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "remote/command_runner.hpp"
#include "remote/deadline.hpp"
#include "remote/remote_errors.hpp"
#include "remote/session.hpp"
#include "remote/ssh_connection.hpp"

namespace veltra::remote {

// Thread-safe: any number of threads may run commands on it, and close it, at once.
class RemoteConnection : public CommandRunner {
public:
    explicit RemoteConnection(std::unique_ptr<SSHConnection> client);
    ~RemoteConnection() override;
    RemoteConnection(const RemoteConnection&) = delete;
    RemoteConnection& operator=(const RemoteConnection&) = delete;

    // Runs a command in a session of its own, as CommandRunner says.
    Result<std::string> RunWithInput(std::string_view command, std::string_view input,
                                     std::chrono::milliseconds limit = kCommandTimeout) override;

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

    // `handler` gets why, once, when the network connection fails: on the
    // connection's I/O thread (it must not close this connection there), or
    // at once when it has failed already. Never once closed.
    void OnLost(std::function<void(const Error&)> handler);

private:
    std::shared_mutex mu_;
    std::shared_ptr<SSHConnection> client_;
};

}  // namespace veltra::remote
