// An authenticated SSH connection: its I/O thread and its channel slots.
// Sessions are opened on it from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "common/result.hpp"
#include "remote/channel_slots.hpp"
#include "remote/io_loop.hpp"
#include "remote/session.hpp"
#include "remote/sftp_client.hpp"

namespace veltra::remote {

// Thread-safe: any thread may open sessions and SFTP clients on it, or close it.
class SSHConnection {
public:
    // Takes over a session past authentication and its connected socket.
    SSHConnection(LIBSSH2_SESSION* session, int socket, KeepaliveLimits keepalive = {});
    ~SSHConnection();
    SSHConnection(const SSHConnection&) = delete;
    SSHConnection& operator=(const SSHConnection&) = delete;

    // A new session channel; waits for a free slot until the deadline.
    Result<std::unique_ptr<Session>> openSession(const Deadline& deadline = std::nullopt);
    // A new SFTP client in a channel of its own; waits for a free slot until
    // the deadline. Each of its requests then has `requestLimit`.
    Result<std::unique_ptr<SFTPClient>> openSFTP(const Deadline& deadline = std::nullopt,
                                                 std::chrono::milliseconds requestLimit = kCommandTimeout);

    // Ends every session and waiting call and closes the TCP connection.
    void close();

    // Why the TCP connection failed under the client; none while it works.
    std::optional<Error> lost() const;
    // Tells `handler` why once the connection is lost, as IoLoop::onLost says.
    void onLost(std::function<void(const Error&)> handler);

private:
    const std::shared_ptr<IoLoop> loop_;
    const std::shared_ptr<ChannelSlots> slots_;
};

}  // namespace veltra::remote
