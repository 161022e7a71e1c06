#include "remote/io_loop.hpp"

#include <algorithm>
#include <cassert>
#include <string>
#include <utility>

#include "remote/remote_errors.hpp"
#include "remote/ssh_transport.hpp"

namespace veltra::remote {
namespace {

constexpr std::chrono::milliseconds kLongestSleep{1000};

}  // namespace

std::shared_ptr<IoLoop> IoLoop::start(LIBSSH2_SESSION* session, int socket, KeepaliveLimits limits, LossNames names) {
    return start(std::make_unique<SshTransport>(session, socket), session, limits, std::move(names));
}

std::shared_ptr<IoLoop> IoLoop::start(std::unique_ptr<IoTransport> transport, LIBSSH2_SESSION* session,
                                      KeepaliveLimits limits, LossNames names) {
    std::shared_ptr<IoLoop> loop(new IoLoop(std::move(transport), session, limits, std::move(names)));
    loop->thread_ = std::thread([raw = loop.get()] { raw->threadMain(); });
    return loop;
}

IoLoop::IoLoop(std::unique_ptr<IoTransport> transport, LIBSSH2_SESSION* session, KeepaliveLimits limits,
               LossNames names)
    : transport_(std::move(transport)),
      session_(session),
      limits_(limits),
      names_(std::move(names)),
      heard_(transport_->now()),
      lastKeepalive_(heard_),
      arrived_(transport_->arrived()),
      lastHeard_(lastKeepalive_) {}

IoLoop::~IoLoop() { close(); }

std::uint64_t IoLoop::newObjectID() {
    MutexLock lock(mu_);
    return nextObjectID_++;
}

Result<int> IoLoop::run(Operation op, bool* abandoned) {
    assert(std::this_thread::get_id() != thread_.get_id());
    auto waiter = std::make_shared<Waiter>();
    if (!enqueue(Pending{std::move(op), waiter})) return closedError();
    MutexLock lock(mu_);
    done_.wait(lock, [&] { return waiter->finished; });
    if (abandoned != nullptr) *abandoned = waiter->abandoned;
    return waiter->outcome;
}

std::optional<Error> IoLoop::lost() const {
    MutexLock lock(mu_);
    return lost_;
}

std::optional<Error> IoLoop::silentFor(std::chrono::milliseconds longer) const {
    {
        MutexLock lock(mu_);
        if (Clock::now() - heard_ < longer) return std::nullopt;
    }
    return silenceError();
}

void IoLoop::onLost(std::function<void(const Error&)> handler) {
    std::optional<Error> already;
    {
        MutexLock lock(mu_);
        if (closing_) return;
        if (!lost_) {
            onLost_ = std::move(handler);
            return;
        }
        already = lost_;
    }
    if (handler) handler(*already);
}

bool IoLoop::post(Operation op) { return enqueue(Pending{std::move(op), nullptr}); }

bool IoLoop::enqueue(Pending pending) {
    {
        MutexLock lock(mu_);
        if (closing_) return false;
        inbox_.push_back(std::move(pending));
    }
    transport_->wake();
    return true;
}

void IoLoop::nudge() { transport_->wake(); }

void IoLoop::close() {
    std::call_once(closeOnce_, [this] {
        {
            MutexLock lock(mu_);
            closing_ = true;
        }
        transport_->shutdown();
        transport_->wake();
        // Inside the once: a concurrent close waits here until the thread is gone.
        if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
    });
}

void IoLoop::threadMain() {
    for (;;) {
        {
            MutexLock lock(mu_);
            if (closing_) break;
            for (Pending& p : inbox_) pending_.push_back(std::move(p));
            inbox_.clear();
        }
        watchSilence();
        scheduleKeepalive();
        const bool arrived = pass();
        expire();
        if (!arrived) sleepUntilReady();
    }
    failEverything();
    transport_->release();
}

bool IoLoop::pass() {
    const std::uint64_t before = transport_->received();
    if (exclusive_) {
        attempt(*exclusive_);
        if (exclusive_) {
            endInterrupted();
            return transport_->received() != before;
        }
    }
    busyKeys_.clear();  // keeps its capacity: no allocation per pass
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (std::find(busyKeys_.begin(), busyKeys_.end(), it->op.key) != busyKeys_.end()) {
            // Interrupted before its first call: it ends now instead of after
            // the operation ahead of it in its queue (a closing SFTP client's
            // clean-up may wait for a server that no longer answers).
            if (!it->started && it->op.interrupted && it->op.interrupted()) {
                auto next = std::next(it);
                finish(it, LIBSSH2_ERROR_CHANNEL_CLOSED);
                it = next;
                continue;
            }
            ++it;
            continue;
        }
        auto next = std::next(it);
        if (!attempt(it)) {
            if (exclusive_) break;  // a half-sent packet: nothing else may send now
            busyKeys_.push_back(it->op.key);
        }
        it = next;
    }
    return transport_->received() != before;
}

void IoLoop::endInterrupted() {
    for (auto it = pending_.begin(); it != pending_.end();) {
        auto next = std::next(it);
        if (it != *exclusive_ && it->op.interrupted && it->op.interrupted()) finish(it, LIBSSH2_ERROR_CHANNEL_CLOSED);
        it = next;
    }
}

bool IoLoop::attempt(PendingList::iterator it) {
    if (broken_) {
        // A clean-up (nobody waits for it) still gets its call: it frees what
        // libssh2 holds for an SFTP handle or a channel, and on a broken
        // connection that call fails at once instead of waiting.
        finish(it, it->waiter ? LIBSSH2_ERROR_SOCKET_DISCONNECT : it->op.call());
        return true;
    }
    if (it->op.interrupted && it->op.interrupted()) {
        if (!it->midSend) {
            finish(it, LIBSSH2_ERROR_CHANNEL_CLOSED);
            return true;
        }
        // Its packet must still go out whole (on a stalled link perhaps
        // never), but its waiter is released now.
        if (it->waiter) abandon(*it, describe(LIBSSH2_ERROR_CHANNEL_CLOSED));
    }
    const int code = it->op.call();
    if (!broken_) {
        if (std::string why = transport_->failure(); !why.empty()) markSocketFailed(why);
    }
    if (code != LIBSSH2_ERROR_EAGAIN) {
        finish(it, code);
        return true;
    }
    it->started = true;
    it->midSend = transport_->blocksOutbound();
    if (it->midSend) {
        exclusive_ = it;
    } else if (exclusive_ && *exclusive_ == it) {
        exclusive_.reset();
    }
    return false;
}

void IoLoop::finish(PendingList::iterator it, int code) {
    if (exclusive_ && *exclusive_ == it) exclusive_.reset();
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
    const auto now = transport_->now();
    for (auto it = pending_.begin(); it != pending_.end();) {
        Pending& p = *it;
        if (!p.op.deadline || now < *p.op.deadline) {
            ++it;
            continue;
        }
        // A half-sent packet (the exclusive operation) always stays.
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
        if (p.waiter) abandon(p, ioTimeoutError());
        ++it;
    }
}

void IoLoop::abandon(Pending& p, Error outcome) {
    {
        MutexLock lock(mu_);
        p.waiter->abandoned = true;
    }
    release(p, std::move(outcome));
    p.waiter.reset();  // the loop finishes it, `afterwards` cleans up
}

void IoLoop::release(Pending& p, Result<int> outcome) {
    {
        MutexLock lock(mu_);
        p.waiter->outcome = std::move(outcome);
        p.waiter->finished = true;
    }
    done_.notifyAll();
}

Error IoLoop::describe(int code) {
    const bool timedOut = code == LIBSSH2_ERROR_TIMEOUT || code == LIBSSH2_ERROR_SOCKET_TIMEOUT;
    return Error(libssh2ErrorText(code), timedOut ? ErrorKind::Timeout : ErrorKind::Generic);
}

void IoLoop::markSocketFailed(const std::string& why) {
    const std::string& hop = names_.hop;
    markLost(Error(hop.empty() ? "SSH 连接已中断: " + why : "SSH 连接已中断: 跳板机 " + hop + ": " + why,
                   ErrorKind::ConnectionClosed));
}

Error IoLoop::silenceError() const {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limits_.silence).count();
    const std::string who = names_.hop.empty() ? "服务器" : "跳板机 " + names_.hop;
    return Error("SSH 连接已中断: " + who + " " + std::to_string(seconds) + " 秒没有应答", ErrorKind::ConnectionClosed);
}

void IoLoop::markLost(Error why) {
    std::optional<Error> below = names_.below ? names_.below() : std::nullopt;
    broken_ = below ? std::move(*below) : std::move(why);
    std::function<void(const Error&)> handler;
    {
        MutexLock lock(mu_);
        lost_ = broken_;
        if (!closing_) handler = std::move(onLost_);
        onLost_ = nullptr;
    }
    if (handler) handler(*broken_);
}

void IoLoop::watchSilence() {
    if (broken_) return;
    if (std::string why = transport_->failure(); !why.empty()) {
        markSocketFailed(why);
        return;
    }
    const auto now = transport_->now();
    if (const std::uint64_t arrived = transport_->arrived(); arrived != arrived_) {
        arrived_ = arrived;
        lastHeard_ = now;
        MutexLock lock(mu_);
        heard_ = now;
        return;
    }
    if (now - lastHeard_ < limits_.silence) return;
    markLost(silenceError());
    // Calls still inside libssh2 fail at once instead of waiting on a link
    // that no longer carries anything.
    transport_->shutdown();
}

void IoLoop::scheduleKeepalive() {
    if (broken_ || keepalivePending_) return;
    if (transport_->now() - std::max(lastKeepalive_, lastHeard_) < limits_.interval) return;
    keepalivePending_ = true;
    Operation op;
    op.key = kSessionQueue;
    op.call = [this] { return transport_->sendKeepalive(); };
    op.afterwards = [](IoLoop& loop, int) {
        loop.keepalivePending_ = false;
        loop.lastKeepalive_ = loop.transport_->now();
    };
    pending_.push_back(Pending{std::move(op), nullptr});
}

void IoLoop::sleepUntilReady() {
    const auto now = transport_->now();
    auto wakeAt = now + kLongestSleep;
    if (!broken_) {
        wakeAt = std::min(wakeAt, lastHeard_ + limits_.silence);
        if (!keepalivePending_) wakeAt = std::min(wakeAt, std::max(lastKeepalive_, lastHeard_) + limits_.interval);
    }
    for (const Pending& p : pending_) {
        if (p.op.deadline && *p.op.deadline > now) wakeAt = std::min(wakeAt, *p.op.deadline);
    }
    wakeAt = std::max(wakeAt, now);
    transport_->sleep(std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now), !pending_.empty(),
                      exclusive_.has_value());
}

void IoLoop::failEverything() {
    {
        MutexLock lock(mu_);
        for (Pending& p : inbox_) pending_.push_back(std::move(p));
        inbox_.clear();
    }
    exclusive_.reset();
    // The socket is shut down: the clean-ups' last calls fail at once, after
    // freeing what libssh2 holds for their objects.
    for (Pending& p : pending_) {
        if (p.waiter) {
            release(p, closedError());
            continue;
        }
        const int code = p.op.call();
        if (p.op.afterwards) p.op.afterwards(*this, code);
    }
    pending_.clear();
}

}  // namespace veltra::remote
