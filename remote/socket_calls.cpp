/*
 * Wraps recv and send in the same retry loop and passes both results through one helper that folds
 * errno into the return value.
 */
#include "remote/socket_calls.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace veltra::remote {
namespace {

ssize_t result(ssize_t n) {
    if (n >= 0) return n;
    return errno == EWOULDBLOCK ? -EAGAIN : -errno;
}

}  // namespace

ssize_t socketRecv(int fd, void* buffer, std::size_t length, int flags) {
    ssize_t n = 0;
    do {
        n = ::recv(fd, buffer, length, flags);
    } while (n < 0 && errno == EINTR);
    return result(n);
}

ssize_t socketSend(int fd, const void* buffer, std::size_t length, int flags) {
    ssize_t n = 0;
    do {
        // MSG_NOSIGNAL joins the caller's flags, so a closed peer comes back as -EPIPE.
        n = ::send(fd, buffer, length, flags | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return result(n);
}

}  // namespace veltra::remote
