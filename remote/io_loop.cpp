#include "remote/io_loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <utility>

#include "remote/remote_errors.hpp"

namespace veltra::remote {
namespace {

constexpr std::chrono::seconds kKeepaliveInterval{30};
constexpr std::chrono::milliseconds kLongestSleep{1000};

// The TCP connection is gone: nothing on this session can work any more.
bool isTransportFailure(int code) {
    return code == LIBSSH2_ERROR_SOCKET_DISCONNECT || code == LIBSSH2_ERROR_SOCKET_RECV ||
           code == LIBSSH2_ERROR_SOCKET_SEND;
}

}  // namespace

std::shared_ptr<IoLoop> IoLoop::start(LIBSSH2_SESSION* session, int socket) {
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::shared_ptr<IoLoop> loop(new IoLoop(session, socket, wakeFd));
    *libssh2_session_abstract(session) = loop.get();
    libssh2_session_callback_set(session, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void*>(&IoLoop::countingRecv));
    libssh2_session_set_blocking(session, 0);
    libssh2_keepalive_config(session, 0, static_cast<unsigned>(kKeepaliveInterval.count()));
    loop->thread_ = std::thread([raw = loop.get()] { raw->threadMain(); });
    return loop;
}

IoLoop::IoLoop(LIBSSH2_SESSION* session, int socket, int wakeFd)
    : session_(session), socket_(socket), wakeFd_(wakeFd) {}

IoLoop::~IoLoop() {
    close();
    ::close(socket_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

ssize_t IoLoop::countingRecv(libssh2_socket_t socket, void* buffer, size_t length, int flags, void** abstract) {
    const ssize_t n = ::recv(socket, buffer, length, flags);
    if (n < 0) return errno == EWOULDBLOCK ? -EAGAIN : -errno;
    static_cast<IoLoop*>(*abstract)->received_ += static_cast<std::uint64_t>(n);
    return n;
}

std::uint64_t IoLoop::newObjectID() {
    std::lock_guard lock(mu_);
    return nextObjectID_++;
}

Result<int> IoLoop::run(Operation op, bool* abandoned) {
    assert(std::this_thread::get_id() != thread_.get_id());
    auto waiter = std::make_shared<Waiter>();
    if (!enqueue(Pending{std::move(op), waiter})) return closedError();
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return waiter->finished; });
    if (abandoned != nullptr) *abandoned = waiter->abandoned;
    return waiter->outcome;
}

bool IoLoop::post(Operation op) { return enqueue(Pending{std::move(op), nullptr}); }

bool IoLoop::enqueue(Pending pending) {
    {
        std::lock_guard lock(mu_);
        if (closing_) return false;
        inbox_.push_back(std::move(pending));
    }
    wake();
    return true;
}

void IoLoop::nudge() { wake(); }

void IoLoop::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void IoLoop::close() {
    std::call_once(closeOnce_, [this] {
        {
            std::lock_guard lock(mu_);
            closing_ = true;
        }
        // shutdown, never close: the I/O thread may still be inside a call
        // on this socket; the descriptor is closed in the destructor.
        ::shutdown(socket_, SHUT_RDWR);
        wake();
        // Inside the once: a concurrent close waits here until the thread is gone.
        if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
    });
}

void IoLoop::threadMain() {
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (closing_) break;
            for (Pending& p : inbox_) pending_.push_back(std::move(p));
            inbox_.clear();
        }
        scheduleKeepalive();
        const bool arrived = pass();
        expire();
        if (!arrived) sleepUntilReady();
    }
    failEverything();
    // Blocking mode for the final free: the socket is shut down, so every
    // send or receive it still tries fails at once instead of asking again.
    libssh2_session_set_blocking(session_, 1);
    libssh2_session_free(session_);
}

bool IoLoop::pass() {
    const std::uint64_t before = received_;
    if (exclusive_) {
        attempt(*exclusive_);
        if (exclusive_) return received_ != before;
    }
    std::vector<QueueKey> busy;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (std::find(busy.begin(), busy.end(), it->op.key) != busy.end()) {
            ++it;
            continue;
        }
        auto next = std::next(it);
        if (!attempt(it)) {
            if (exclusive_) break;  // a half-sent packet: nothing else may send now
            busy.push_back(it->op.key);
        }
        it = next;
    }
    return received_ != before;
}

bool IoLoop::attempt(PendingList::iterator it) {
    if (broken_) {
        finish(it, LIBSSH2_ERROR_SOCKET_DISCONNECT);
        return true;
    }
    if (it->op.interrupted && it->op.interrupted() && !it->midSend) {
        finish(it, LIBSSH2_ERROR_CHANNEL_CLOSED);
        return true;
    }
    const int code = it->op.call();
    if (code != LIBSSH2_ERROR_EAGAIN) {
        finish(it, code);
        return true;
    }
    it->started = true;
    it->midSend = (libssh2_session_block_directions(session_) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
    if (it->midSend) {
        exclusive_ = it;
    } else if (exclusive_ && *exclusive_ == it) {
        exclusive_.reset();
    }
    return false;
}

void IoLoop::finish(PendingList::iterator it, int code) {
    if (exclusive_ && *exclusive_ == it) exclusive_.reset();
    if (!broken_ && isTransportFailure(code)) broken_ = Error("connection lost: " + describe(code).message());
    if (it->waiter) {
        if (broken_ && code < 0) {
            release(*it, *broken_);
        } else if (code < 0) {
            release(*it, describe(code));
        } else {
            release(*it, code);
        }
    } else if (it->op.afterwards) {
        it->op.afterwards(*this, code);
    }
    pending_.erase(it);
}

void IoLoop::expire() {
    const auto now = Clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
        Pending& p = *it;
        if (!p.op.deadline || now < *p.op.deadline || (exclusive_ && *exclusive_ == it)) {
            ++it;
            continue;
        }
        const bool droppable = !p.started || (p.op.pureWait && !p.midSend);
        if (droppable) {
            if (p.waiter) {
                release(p, ioTimeoutError());
            } else if (p.op.afterwards) {
                p.op.afterwards(*this, LIBSSH2_ERROR_TIMEOUT);
            }
            it = pending_.erase(it);
            continue;
        }
        if (p.waiter && p.op.ownsData) {
            {
                std::lock_guard lock(mu_);
                p.waiter->abandoned = true;
            }
            release(p, ioTimeoutError());
            p.waiter.reset();  // abandoned: the loop finishes it, `afterwards` cleans up
        }
        ++it;
    }
}

void IoLoop::release(Pending& p, Result<int> outcome) {
    {
        std::lock_guard lock(mu_);
        p.waiter->outcome = std::move(outcome);
        p.waiter->finished = true;
    }
    done_.notify_all();
}

Error IoLoop::describe(int code) {
    char* text = nullptr;
    int length = 0;
    const int last = libssh2_session_last_error(session_, &text, &length, 0);
    std::string message;
    if (last == code && text != nullptr && length > 0) {
        message.assign(text, static_cast<std::size_t>(length));
    } else if (code == LIBSSH2_ERROR_CHANNEL_CLOSED) {
        message = "channel closed";
    } else {
        message = "SSH error " + std::to_string(code);
    }
    const bool timedOut = code == LIBSSH2_ERROR_TIMEOUT || code == LIBSSH2_ERROR_SOCKET_TIMEOUT;
    return Error(message, timedOut ? ErrorKind::Timeout : ErrorKind::Generic);
}

void IoLoop::scheduleKeepalive() {
    const auto now = Clock::now();
    if (keepalivePending_ || now - lastKeepalive_ < kKeepaliveInterval) return;
    keepalivePending_ = true;
    Operation op;
    op.key = kSessionQueue;
    op.call = [this] {
        int secondsToNext = 0;
        return libssh2_keepalive_send(session_, &secondsToNext);
    };
    op.afterwards = [](IoLoop& loop, int) {
        loop.keepalivePending_ = false;
        loop.lastKeepalive_ = Clock::now();
    };
    pending_.push_back(Pending{std::move(op), nullptr});
}

void IoLoop::sleepUntilReady() {
    const auto now = Clock::now();
    auto wakeAt = now + kLongestSleep;
    for (const Pending& p : pending_) {
        if (p.op.deadline && *p.op.deadline > now) wakeAt = std::min(wakeAt, *p.op.deadline);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();

    pollfd fds[2] = {};
    fds[0].fd = pending_.empty() ? -1 : socket_;
    fds[0].events = static_cast<short>(POLLIN | (exclusive_ ? POLLOUT : 0));
    fds[1].fd = wakeFd_;
    fds[1].events = POLLIN;
    if (::poll(fds, 2, static_cast<int>(wait)) > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
}

void IoLoop::failEverything() {
    {
        std::lock_guard lock(mu_);
        for (Pending& p : inbox_) pending_.push_back(std::move(p));
        inbox_.clear();
    }
    exclusive_.reset();
    for (Pending& p : pending_) {
        if (p.waiter) {
            release(p, closedError());
        } else if (p.op.afterwards) {
            p.op.afterwards(*this, LIBSSH2_ERROR_SOCKET_DISCONNECT);
        }
    }
    pending_.clear();
}

}  // namespace veltra::remote
