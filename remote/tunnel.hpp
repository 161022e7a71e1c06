// A TCP stream to host:port opened by the server of an SSH connection (a
// direct-tcpip channel), seen as a local socket, so that the next SSH
// connection of a jump chain runs on it like on a TCP connection. A pair of
// local sockets: the next connection's libssh2 session takes one end; two
// pump threads copy between the other end and the channel through the
// connection's I/O loop, each direction with its own back-pressure (a chunk
// is read only once the one before has been passed on) and its own end of
// stream carried over. The tunnel owns the connection it runs through and
// closes it with itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/result.hpp"
#include "remote/deadline.hpp"

namespace veltra::remote {

class Session;
class SSHConnection;

class Tunnel {
public:
    // Opens the channel by the deadline and starts the pumps.
    static Result<std::unique_ptr<Tunnel>> open(std::shared_ptr<SSHConnection> via, const std::string& host,
                                                std::int64_t port, const Deadline& deadline);
    ~Tunnel();
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    // The non-blocking end for the next connection, once; the caller closes it.
    int takeSocket();

    // Stops the pumps, then closes the channel and the connection under it.
    // Idempotent, any thread but a pump's.
    void close();

    // Why the connection under the tunnel failed; none while it works.
    std::optional<Error> lost() const;
    // SSHConnection::firstSilent of the connection under the tunnel.
    std::optional<Error> firstSilent(std::chrono::milliseconds longer) const;

private:
    Tunnel(std::shared_ptr<SSHConnection> via, std::unique_ptr<Session> channel, int pumpEnd, int outerEnd);
    void pumpOut();  // local socket to channel
    void pumpIn();   // channel to local socket

    const std::shared_ptr<SSHConnection> via_;
    const std::unique_ptr<Session> channel_;
    const int pumpEnd_;
    int outerEnd_;
    std::thread out_;
    std::thread in_;
    std::once_flag closeOnce_;
};

}  // namespace veltra::remote
