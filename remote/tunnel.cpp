#include "remote/tunnel.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "remote/session.hpp"
#include "remote/ssh_connection.hpp"

namespace veltra::remote {
namespace {

constexpr std::size_t kChunk = 32 * 1024;

// Sends all of the bytes on a blocking socket; false once it fails (the
// other end is gone, or close() shut it down).
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Result<std::unique_ptr<Tunnel>> Tunnel::open(std::shared_ptr<SSHConnection> via, const std::string& host,
                                             std::int64_t port, const Deadline& deadline) {
    auto channel = via->openDirectTCPIP(host, static_cast<int>(port), deadline);
    if (!channel) return channel.error();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return Error(std::string("无法创建本地套接字: ") + std::strerror(errno));
    }
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<Tunnel>(new Tunnel(std::move(via), std::move(*channel), ends[0], ends[1]));
}

Tunnel::Tunnel(std::shared_ptr<SSHConnection> via, std::unique_ptr<Session> channel, int pumpEnd, int outerEnd)
    : via_(std::move(via)), channel_(std::move(channel)), pumpEnd_(pumpEnd), outerEnd_(outerEnd) {
    out_ = std::thread([this] { pumpOut(); });
    in_ = std::thread([this] { pumpIn(); });
}

Tunnel::~Tunnel() {
    close();
    if (outerEnd_ >= 0) ::close(outerEnd_);
}

int Tunnel::takeSocket() {
    const int fd = outerEnd_;
    outerEnd_ = -1;
    return fd;
}

void Tunnel::pumpOut() {
    char buffer[kChunk];
    for (;;) {
        const ssize_t n = ::recv(pumpEnd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            (void)channel_->sendEOF();
            return;
        }
        if (n < 0 || !channel_->write(std::string(buffer, static_cast<std::size_t>(n)))) break;
    }
    // The channel or the connection under it failed: the next connection
    // sees its stream end.
    ::shutdown(pumpEnd_, SHUT_RDWR);
}

void Tunnel::pumpIn() {
    char buffer[kChunk];
    for (;;) {
        auto n = channel_->read(Stream::Stdout, buffer, sizeof buffer);
        if (n && *n == 0) {
            ::shutdown(pumpEnd_, SHUT_WR);  // the far end closed its side
            return;
        }
        if (!n || !sendAll(pumpEnd_, buffer, *n)) break;
    }
    ::shutdown(pumpEnd_, SHUT_RDWR);
}

void Tunnel::close() {
    std::call_once(closeOnce_, [this] {
        channel_->close();                // ends the pumps' pending channel calls
        ::shutdown(pumpEnd_, SHUT_RDWR);  // and their waits on the local socket
        out_.join();
        in_.join();
        ::close(pumpEnd_);
        via_->close();
    });
}

std::optional<Error> Tunnel::lost() const { return via_->lost(); }

std::optional<Error> Tunnel::firstSilent(std::chrono::milliseconds longer) const { return via_->firstSilent(longer); }

}  // namespace veltra::remote
