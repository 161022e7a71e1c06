// An authenticated SSH connection: its I/O thread and its channel slots.
// Sessions are opened on it from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "remote/channel_slots.hpp"
#include "remote/io_loop.hpp"
#include "remote/session.hpp"
#include "remote/sftp_client.hpp"

namespace veltra::remote {

class Tunnel;

// Thread-safe: any thread may open sessions and SFTP clients on it, or close it.
class SSHConnection {
public:
    // Takes over a session past authentication and its connected socket,
    // and the tunnel that socket runs through, if any (closed with it).
    // `hop`: the "host:port" of a jump host, named when it is lost.
    SSHConnection(LIBSSH2_SESSION* session, int socket, KeepaliveLimits keepalive = {},
                  std::unique_ptr<Tunnel> under = nullptr, const std::string& hop = "");
    ~SSHConnection();
    SSHConnection(const SSHConnection&) = delete;
    SSHConnection& operator=(const SSHConnection&) = delete;

    // A new session channel; waits for a free slot until the deadline.
    Result<std::unique_ptr<Session>> openSession(const Deadline& deadline = std::nullopt);
    // A new SFTP client in a channel of its own; waits for a free slot until
    // the deadline. Each of its requests then has `requestLimit`.
    Result<std::unique_ptr<SFTPClient>> openSFTP(const Deadline& deadline = std::nullopt,
                                                 std::chrono::milliseconds requestLimit = kCommandTimeout);
    // Another SFTP client for work that can do without it: only while more
    // than `spare` channel slots are free, failing at once otherwise.
    Result<std::unique_ptr<SFTPClient>> openSpareSFTP(int spare, const Deadline& deadline,
                                                      std::chrono::milliseconds requestLimit);

    // A direct-tcpip channel to host:port (Session::openDirectTCPIP).
    Result<std::unique_ptr<Session>> openDirectTCPIP(const std::string& host, int port, const Deadline& deadline);

    // Ends every session and waiting call and closes the TCP connection, then
    // every hop under it.
    void close();

    // Why the TCP connection failed under the client, or the connection to a
    // jump host under it (naming the hop); none while it works.
    std::optional<Error> lost() const;
    // Tells `handler` why once the connection is lost, as IoLoop::onLost says.
    void onLost(std::function<void(const Error&)> handler);

    // The error of the first connection of the chain, from the client on
    // (the jump hosts, then this one), that has been silent for `longer`.
    std::optional<Error> firstSilent(std::chrono::milliseconds longer) const;

private:
    // The loss of a hop under this connection that explains its own.
    std::optional<Error> lossBelow() const;

    // Before the loop, whose thread may ask lossBelow() at once.
    const std::unique_ptr<Tunnel> under_;
    const KeepaliveLimits keepalive_;
    const std::shared_ptr<IoLoop> loop_;
    const std::shared_ptr<ChannelSlots> slots_;
};

}  // namespace veltra::remote
