// The I/O loop's transport in the product: a libssh2 session in
// non-blocking mode on its TCP socket, and an eventfd that wakes the loop's
// poll() when another thread has work for it. While nothing is pending, what
// the server sends (the answers to keepalives) is read ahead before each
// sleep and handed to libssh2 first when it next reads, so that an idle
// connection never fills its socket's buffer.
#pragma once

#include <libssh2.h>

#include <string>

#include "remote/io_transport.hpp"

namespace veltra::remote {

class SshTransport final : public IoTransport {
public:
    // Takes over a session that has finished the handshake and authentication
    // and the connected socket under it.
    SshTransport(LIBSSH2_SESSION* session, int socket);
    ~SshTransport() override;
    SshTransport(const SshTransport&) = delete;
    SshTransport& operator=(const SshTransport&) = delete;

    Clock::time_point now() const override { return Clock::now(); }
    std::uint64_t received() const override { return received_; }
    std::uint64_t arrived() const override;
    bool blocksOutbound() const override;
    std::string failure() const override;
    int sendKeepalive() override;
    void sleep(std::chrono::milliseconds timeout, bool watchSocket, bool watchOutbound) override;
    void wake() override;
    void shutdown() override;
    // Frees the session.
    void release() override;

private:
    void readAhead();
    std::size_t aheadWaiting() const { return ahead_.size() - aheadTaken_; }
    void consumeAhead(std::size_t n);

    static ssize_t countingRecv(libssh2_socket_t socket, void* buffer, size_t length, int flags, void** abstract);
    static ssize_t watchedSend(libssh2_socket_t socket, const void* buffer, size_t length, int flags, void** abstract);

    LIBSSH2_SESSION* const session_;
    const int socket_;
    const int wakeFd_;
    // I/O thread only.
    std::uint64_t received_ = 0;  // handed to libssh2
    std::string ahead_;           // read from the socket; from aheadTaken_ on not yet handed to libssh2
    std::size_t aheadTaken_ = 0;
    bool failed_ = false;
    int failedErrno_ = 0;  // 0 with failed_: the server closed the connection
};

}  // namespace veltra::remote
