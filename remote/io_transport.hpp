// What the I/O loop needs from the connection under it: the clock, the wait
// for the socket, and the few facts about the session that decide what may
// run next. The product transport is the libssh2 session on its TCP socket
// (SshTransport); the loop's tests script one of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "remote/deadline.hpp"

namespace veltra::remote {

// How the loop tells that the server has gone silent: a keepalive asking
// for an answer goes out once nothing has come from the server for
// `interval`, and the connection counts as lost once nothing has come for
// `silence`. Product constants; tests pass shorter ones.
struct KeepaliveLimits {
    std::chrono::milliseconds interval{5'000};
    std::chrono::milliseconds silence{15'000};
};

// Everything but wake() and shutdown() is called on the I/O thread only.
class IoTransport {
public:
    virtual ~IoTransport() = default;

    virtual Clock::time_point now() const = 0;

    // Bytes received from the server so far. A call may read packets meant
    // for other operations; they show here.
    virtual std::uint64_t received() const = 0;

    // Bytes that have reached the client from the server so far, taken by
    // libssh2 or still waiting in the socket: grows whenever the server
    // shows it is alive, also while nothing reads (an idle connection leaves
    // the answers to its keepalives unread until its next call).
    virtual std::uint64_t arrived() const = 0;

    // Right after a call asked to be called again: whether it left a
    // half-sent packet behind, so that no other call may send.
    virtual bool blocksOutbound() const = 0;

    // Why the TCP connection under the session failed (a read or write of
    // the socket itself, in a few words); empty while it works. Error codes
    // of calls do not tell: libssh2 also reports a request it could not
    // send whole as a send failure.
    virtual std::string failure() const = 0;

    // One attempt at sending a keepalive; a libssh2 code like an operation's.
    virtual int sendKeepalive() = 0;

    // Sleeps until wake() is called, `timeout` has passed, or the socket can
    // be read (with `watchSocket`) or written (with `watchOutbound`).
    virtual void sleep(std::chrono::milliseconds timeout, bool watchSocket, bool watchOutbound) = 0;

    // Any thread: ends the current sleep, or the next one.
    virtual void wake() = 0;

    // Any thread: cuts the connection under calls that may still be using it.
    virtual void shutdown() = 0;

    // Last thing on the I/O thread, once everything pending has failed.
    virtual void release() = 0;
};

}  // namespace veltra::remote
