#include "remote/ssh_transport.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "remote/remote_errors.hpp"
#include "remote/socket_calls.hpp"

namespace veltra::remote {

SshTransport::SshTransport(LIBSSH2_SESSION* session, int socket)
    : session_(session), socket_(socket), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    *libssh2_session_abstract(session_) = this;
    libssh2_session_callback_set(session_, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void*>(&SshTransport::countingRecv));
    libssh2_session_callback_set(session_, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(&SshTransport::watchedSend));
    libssh2_session_set_blocking(session_, 0);
    libssh2_keepalive_config(session_, 0, static_cast<unsigned>(kKeepaliveInterval.count()));
}

SshTransport::~SshTransport() {
    ::close(socket_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

ssize_t SshTransport::countingRecv(libssh2_socket_t socket, void* buffer, size_t length, int flags, void** abstract) {
    auto* self = static_cast<SshTransport*>(*abstract);
    const ssize_t n = socketRecv(socket, buffer, length, flags);
    if (n == -EAGAIN) return n;
    if (n <= 0 && length > 0) {
        self->failed_ = true;
        self->failedErrno_ = static_cast<int>(-n);  // 0: the server closed the connection
        return n;
    }
    self->received_ += static_cast<std::uint64_t>(n);
    return n;
}

ssize_t SshTransport::watchedSend(libssh2_socket_t socket, const void* buffer, size_t length, int flags,
                                  void** abstract) {
    const ssize_t n = socketSend(socket, buffer, length, flags);
    if (n < 0 && n != -EAGAIN) {
        auto* self = static_cast<SshTransport*>(*abstract);
        self->failed_ = true;
        self->failedErrno_ = static_cast<int>(-n);
    }
    return n;
}

bool SshTransport::blocksOutbound() const {
    return (libssh2_session_block_directions(session_) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
}

std::string SshTransport::failure() const { return failed_ ? socketErrorText(failedErrno_) : std::string(); }

int SshTransport::sendKeepalive() {
    int secondsToNext = 0;
    return libssh2_keepalive_send(session_, &secondsToNext);
}

void SshTransport::sleep(std::chrono::milliseconds timeout, bool watchSocket, bool watchOutbound) {
    pollfd fds[2] = {};
    fds[0].fd = watchSocket ? socket_ : -1;
    fds[0].events = static_cast<short>(POLLIN | (watchOutbound ? POLLOUT : 0));
    fds[1].fd = wakeFd_;
    fds[1].events = POLLIN;
    if (::poll(fds, 2, static_cast<int>(timeout.count())) > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
}

void SshTransport::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// shutdown, never close: the I/O thread may still be inside a call on this
// socket; the descriptor is closed in the destructor.
void SshTransport::shutdown() { ::shutdown(socket_, SHUT_RDWR); }

void SshTransport::release() {
    // Blocking mode for the final free: the socket is shut down, so every
    // send or receive it still tries fails at once instead of asking again.
    libssh2_session_set_blocking(session_, 1);
    libssh2_session_free(session_);
}

}  // namespace veltra::remote
