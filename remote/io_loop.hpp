// The I/O thread of one SSH connection. After the handshake only this thread
// calls libssh2, in non-blocking mode. Other threads hand it operations: a
// closure making one non-blocking libssh2 call (LIBSSH2_ERROR_EAGAIN means
// "not yet"), a queue key and a deadline, and wait for the final code.
//
// Rules the loop keeps:
// - An operation that left a half-sent packet behind (EAGAIN while libssh2
//   blocks outbound) runs alone until the packet is out; every other send
//   would fail meanwhile.
// - Operations with the same key run one at a time, in submission order,
//   because libssh2 keeps resume state inside its objects. Every request
//   that waits for a reply of the server (channel open, pty, shell, exec,
//   subsystem, SFTP init) uses the session queue, or libssh2 misreads
//   replies meant for another channel. (A channel's close waits in a queue
//   of its own: the server answers it only once the command has ended.)
// - Any call may read packets meant for other operations: after a pass in
//   which bytes arrived, another pass follows before the loop sleeps.
// - Once the TCP connection itself has failed (as its transport reports,
//   not as a call's error code says), every operation fails at once with
//   "SSH 连接已中断: ...". A failed request or channel fails only itself.
// - At its deadline every waiter is released, but only waits are dropped:
//   an operation that has not started, or a pure wait not in the middle of
//   a send. Any other started operation is abandoned: the loop finishes it,
//   then runs its clean-up. Every operation owns the data its call touches,
//   so that this is always safe.
//
// - Once nothing has come from the server for the silence limit, although
//   keepalives asking for an answer went out, the connection counts as lost
//   the same way, and its socket is shut down.
// - The connection to a jump host names it in these messages ("SSH 连接已中断:
//   跳板机 host:port ..."); a connection through one takes the loss of the
//   hop as its own when that explains it (LossNames::below).
//
// The loop sleeps on its transport (IoTransport) between passes: on the
// socket while anything is pending (and for writing only while a packet is
// half-sent), until the nearest deadline, and at least once a second, so that
// an idle connection sends its keepalive and notices silence on time.
#pragma once

#include <libssh2.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.hpp"
#include "common/result.hpp"
#include "remote/deadline.hpp"
#include "remote/io_transport.hpp"

namespace veltra::remote {

// Which libssh2 object's resume state an operation touches: an object id
// from IoLoop::newObjectID and a lane of that object.
struct QueueKey {
    std::uint64_t object = 0;
    int lane = 0;
    auto operator<=>(const QueueKey&) const = default;
};

// The session's own queue: every request that waits for a server reply.
inline constexpr QueueKey kSessionQueue{0, 0};

class IoLoop;

// Who the connection is to, for the message it is lost with.
struct LossNames {
    std::string hop;  // "host:port" of a jump host; empty for the cluster
    // When the connection is lost: the loss of a connection under it that
    // explains this one, if any. Called on the I/O thread, holding none of
    // the loop's locks.
    std::function<std::optional<Error>()> below{};
};

struct Operation {
    QueueKey key;
    std::function<int()> call;
    Deadline deadline;
    // Waiting for data or a state change, with no reply state of its own in
    // libssh2: may be dropped at the deadline unless mid-send.
    bool pureWait = false;
    // Once true, the operation ends with LIBSSH2_ERROR_CHANNEL_CLOSED before
    // its next attempt; in the middle of a send, its waiter gets that error
    // at once and the loop finishes the send (as if abandoned). Called on the
    // I/O thread; the caller sets its condition and then calls nudge().
    std::function<bool()> interrupted;
    // Runs on the I/O thread with the final code of an operation whose waiter
    // has gone (abandoned, or posted without a waiter).
    std::function<void(IoLoop&, int)> afterwards;
};

class IoLoop {
public:
    // Takes over a session that has finished the handshake and authentication
    // and the connected socket under it; starts the I/O thread.
    static std::shared_ptr<IoLoop> start(LIBSSH2_SESSION* session, int socket, KeepaliveLimits limits = {},
                                         LossNames names = {});
    // Starts the I/O thread on any transport; `session` is what session()
    // gives the operations.
    static std::shared_ptr<IoLoop> start(std::unique_ptr<IoTransport> transport, LIBSSH2_SESSION* session,
                                         KeepaliveLimits limits = {}, LossNames names = {});
    ~IoLoop();
    IoLoop(const IoLoop&) = delete;
    IoLoop& operator=(const IoLoop&) = delete;

    // Runs the operation to its end and gives its code (>= 0), or the error
    // of a negative code, the time-out of its deadline, or "连接已断开".
    // The closure must own everything it touches: the loop may go on
    // running it after a time-out.
    // `abandoned` tells whether the loop goes on running it after a time-out,
    // in which case its `afterwards` will run.
    Result<int> run(Operation op, bool* abandoned = nullptr);

    // Queues an operation nobody waits for; `afterwards` gets its code.
    // Returns false (and runs nothing) once the loop is closing.
    bool post(Operation op);

    // Fails everything pending with "连接已断开", frees the session and joins
    // the I/O thread. Idempotent; any thread but the I/O thread.
    void close();

    // Makes the I/O thread look at its pending operations again.
    void nudge();

    // Unique ids for the objects (channels, SFTP clients) whose operations
    // need keys of their own.
    std::uint64_t newObjectID();

    LIBSSH2_SESSION* session() const { return session_; }

    // Why the TCP connection under the session failed, as its transport
    // reported it; none while it works, and none after close(), which ends
    // the connection on purpose. Any thread.
    std::optional<Error> lost() const;

    // The error the silence limit will give once the server has been silent
    // for `longer` already, none while it is heard from sooner. Any thread;
    // measured on the steady clock (the product transport's).
    std::optional<Error> silentFor(std::chrono::milliseconds longer) const;

    // `handler` gets why, once, when the connection is lost: on the I/O
    // thread, holding none of the loop's locks (it must not close the loop),
    // or at once on this thread when it is lost already. Never after close().
    // Replaces the handler set before.
    void onLost(std::function<void(const Error&)> handler);

private:
    struct Waiter {
        bool finished = false;
        bool abandoned = false;
        Result<int> outcome = 0;
    };
    struct Pending {
        Operation op;
        std::shared_ptr<Waiter> waiter;  // null once abandoned or when posted
        bool started = false;
        bool midSend = false;
    };
    using PendingList = std::list<Pending>;

    IoLoop(std::unique_ptr<IoTransport> transport, LIBSSH2_SESSION* session, KeepaliveLimits limits, LossNames names);
    void threadMain();
    bool enqueue(Pending pending);
    // One pass over the pending operations; true when bytes arrived.
    bool pass();
    bool attempt(PendingList::iterator it);
    // While a half-sent packet runs alone: ends every other operation that
    // was interrupted, as its next attempt would, without calling it.
    void endInterrupted();
    void finish(PendingList::iterator it, int code);
    void expire();
    void sleepUntilReady();
    void scheduleKeepalive();
    // Notes when the server was last heard from; marks the connection lost
    // once it has been silent for the limit.
    void watchSilence();
    // The socket failed (`why` in a few words).
    void markSocketFailed(const std::string& why);
    void markLost(Error why);
    Error silenceError() const;
    void release(Pending& p, Result<int> outcome);
    // Releases the waiter of an operation the loop goes on with.
    void abandon(Pending& p, Error outcome);
    Error describe(int code);
    void failEverything();

    const std::unique_ptr<IoTransport> transport_;
    LIBSSH2_SESSION* const session_;
    const KeepaliveLimits limits_;
    const LossNames names_;

    // Guards what other threads hand over and read, and every Waiter's fields.
    mutable Mutex mu_;
    CondVar done_;
    std::vector<Pending> inbox_ GUARDED_BY(mu_);
    bool closing_ GUARDED_BY(mu_) = false;
    std::optional<Error> lost_ GUARDED_BY(mu_);  // broken_, for other threads
    std::function<void(const Error&)> onLost_ GUARDED_BY(mu_);
    std::uint64_t nextObjectID_ GUARDED_BY(mu_) = 1;
    Clock::time_point heard_ GUARDED_BY(mu_);  // lastHeard_, for other threads
    std::thread thread_;
    std::once_flag closeOnce_;

    // I/O thread only.
    PendingList pending_;
    std::optional<PendingList::iterator> exclusive_;
    std::vector<QueueKey> busyKeys_;  // of the current pass
    std::optional<Error> broken_;     // set when the TCP connection failed
    Clock::time_point lastKeepalive_;
    bool keepalivePending_ = false;
    std::uint64_t arrived_ = 0;  // what the transport said last
    Clock::time_point lastHeard_;
};

}  // namespace veltra::remote
