/*
 * Opens a TCP connection within one time limit: a detached thread resolves the name, then the
 * addresses are tried in list order until one connects. The dial and that thread share a Lookup,
 * whose mutex settles which of them frees the address list. A failing address only moves the dial
 * on to the next, and the last error is returned; running out of time ends the whole dial.
 */
#include "remote/tcp_connect.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "remote/remote_errors.hpp"

namespace veltra::remote {
namespace {

using AddressList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

// One resolution, shared by the dial and the resolver's thread: whichever
// is left with it frees the result.
struct Lookup {
    std::mutex mu;
    std::condition_variable done;
    bool finished = false;
    // Set by the dial when it stops waiting; from then on the result belongs to the resolver's
    // thread.
    bool abandoned = false;
    int code = 0;
    addrinfo* found = nullptr;
};

Error timeoutError(std::chrono::milliseconds limit) {
    return Error("连接超时（" + std::to_string(wholeSeconds(limit)) + " 秒）", ErrorKind::Timeout);
}

Error lookupError(const std::string& host, int code) {
    if (code == EAI_AGAIN) return Error("暂时无法解析主机名 " + host + "，请检查网络");
    if (code == EAI_SYSTEM) return Error("无法解析主机名 " + host + "（" + socketErrorText(errno) + "）");
    return Error("无法解析主机名 " + host);
}

Result<AddressList> resolveBefore(const std::string& host, std::int64_t port, const Resolver& resolve,
                                  Clock::time_point deadline, std::chrono::milliseconds limit) {
    auto lookup = std::make_shared<Lookup>();
    // Captures copies and a share of the Lookup, because the thread can outlive the call that
    // started it.
    std::thread([lookup, host, service = std::to_string(port), resolve] {
        addrinfo* found = nullptr;
        const int code = resolve(host, service, &found);
        std::lock_guard lock(lookup->mu);
        if (lookup->abandoned) {
            if (found != nullptr) ::freeaddrinfo(found);
        } else {
            lookup->code = code;
            lookup->found = code == 0 ? found : nullptr;
        }
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();

    std::unique_lock lock(lookup->mu);
    // The predicate covers an answer that came before the wait began, as well as spurious
    // wake-ups.
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
        lookup->abandoned = true;
        return timeoutError(limit);
    }
    // Takes ownership first, so that each return below frees the list.
    AddressList list(lookup->found, &::freeaddrinfo);
    if (lookup->code != 0) return lookupError(host, lookup->code);
    if (!list) return Error("无法解析主机名 " + host);
    return list;
}

// Waits until a connecting socket is done; false when the deadline passed.
bool waitConnected(int fd, Clock::time_point deadline) {
    for (;;) {
        // Worked out anew each round, so an interrupted poll does not extend the wait. Rounding up
        // turns 0.4 ms left into 1, where rounding down would give up early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0 || (n < 0 && errno != EINTR)) return true;  // SO_ERROR tells the rest
    }
}

}  // namespace

int systemResolve(const std::string& host, const std::string& port, addrinfo** found) {
    addrinfo hints{};
    // Both IPv4 and IPv6 addresses are wanted; the socket type below avoids repeated entries for
    // other types.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    return ::getaddrinfo(host.c_str(), port.c_str(), &hints, found);
}

std::string dialAddress(const std::string& host, std::int64_t port) {
    // Brackets keep the port apart from an IPv6 address: "::1" and 22 give "[::1]:22".
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

Result<int> connectTCP(const std::string& host, std::int64_t port, const Resolver& resolve,
                       std::chrono::milliseconds limit) {
    // Shared by both stages: with a limit of 10 seconds, a lookup that takes 4 leaves 6 for all
    // the connects together.
    const auto deadline = Clock::now() + limit;
    const std::string address = dialAddress(host, port);
    // getaddrinfo splits nothing off a host with a colon: a "name:22" stays
    // one name that does not resolve, as it should.
    auto addresses = resolveBefore(host, port, resolve, deadline, limit);
    if (!addresses) return addresses.error();
    Error last("无法连接 " + address);
    for (const addrinfo* ai = addresses->get(); ai != nullptr; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            last = Error("无法连接 " + address + "（" + socketErrorText(errno) + "）");
            continue;
        }
        int err = 0;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            err = errno;
            // The usual answer from a non-blocking socket: the connect goes on in the background.
            if (err == EINPROGRESS) {
                if (!waitConnected(fd, deadline)) {
                    ::close(fd);
                    return timeoutError(limit);
                }
                // err still holds EINPROGRESS here; SO_ERROR replaces it with 0 on success or with
                // the reason for the failure.
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
        }
        if (err != 0) {
            ::close(fd);
            last = err == ECONNREFUSED ? Error("连接 " + address + " 被拒绝")
                                       : Error("无法连接 " + address + "（" + socketErrorText(err) + "）");
            continue;
        }
        // Turns off Nagle's algorithm, so small packets are not held back to be merged.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // The caller now owns the descriptor and has to close it.
        return fd;
    }
    return last;
}

}  // namespace veltra::remote
