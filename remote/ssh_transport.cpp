#include "remote/ssh_transport.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "remote/remote_errors.hpp"
#include "remote/socket_calls.hpp"

namespace veltra::remote {
namespace {

// Bounds what an idle connection reads ahead; beyond it the socket's buffer
// holds the rest.
constexpr std::size_t kAheadLimit = 4 * 1024 * 1024;

}  // namespace

SshTransport::SshTransport(LIBSSH2_SESSION* session, int socket)
    : session_(session), socket_(socket), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    *libssh2_session_abstract(session_) = this;
    libssh2_session_callback_set2(session_, LIBSSH2_CALLBACK_RECV,
                                  reinterpret_cast<libssh2_cb_generic*>(&SshTransport::countingRecv));
    libssh2_session_callback_set2(session_, LIBSSH2_CALLBACK_SEND,
                                  reinterpret_cast<libssh2_cb_generic*>(&SshTransport::watchedSend));
    libssh2_session_set_blocking(session_, 0);
    // Every keepalive asks for an answer. The loop decides when one is due;
    // libssh2's own interval, in whole seconds, only keeps two within the
    // same second apart.
    libssh2_keepalive_config(session_, 1, 1);
}

SshTransport::~SshTransport() {
    ::close(socket_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

ssize_t SshTransport::countingRecv(libssh2_socket_t socket, void* buffer, size_t length, int flags, void** abstract) {
    auto* self = static_cast<SshTransport*>(*abstract);
    if (const std::size_t waiting = self->aheadWaiting(); waiting > 0) {
        const std::size_t n = std::min(length, waiting);
        std::memcpy(buffer, self->ahead_.data() + self->aheadTaken_, n);
        self->consumeAhead(n);
        self->received_ += n;
        return static_cast<ssize_t>(n);
    }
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

std::uint64_t SshTransport::arrived() const {
    int waiting = 0;
    if (::ioctl(socket_, FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
    return received_ + aheadWaiting() + static_cast<std::uint64_t>(waiting);
}

std::string SshTransport::failure() const { return failed_ ? socketErrorText(failedErrno_) : std::string(); }

int SshTransport::sendKeepalive() {
    int secondsToNext = 0;
    return libssh2_keepalive_send(session_, &secondsToNext);
}

// Small reads move an offset; the taken bytes are dropped once everything
// is taken, or once they are more than half of the buffer, so that each byte
// is moved at most a few times.
void SshTransport::consumeAhead(std::size_t n) {
    aheadTaken_ += n;
    if (aheadTaken_ == ahead_.size()) {
        ahead_.clear();
        aheadTaken_ = 0;
    } else if (aheadTaken_ > ahead_.size() / 2) {
        ahead_.erase(0, aheadTaken_);
        aheadTaken_ = 0;
    }
}

void SshTransport::readAhead() {
    char buffer[16 * 1024];
    while (!failed_ && aheadWaiting() < kAheadLimit) {
        const ssize_t n = socketRecv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == -EAGAIN) return;
        if (n <= 0) {
            failed_ = true;
            failedErrno_ = static_cast<int>(-n);  // 0: the server closed the connection
            return;
        }
        ahead_.append(buffer, static_cast<std::size_t>(n));
    }
}

void SshTransport::sleep(std::chrono::milliseconds timeout, bool watchSocket, bool watchOutbound) {
    // Nothing pending means no libssh2 call is under way: the bytes waiting
    // are taken now, to be handed over in order when libssh2 reads next.
    if (!watchSocket) readAhead();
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
