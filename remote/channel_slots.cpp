/*
 * Counts free slots under one mutex; acquirers wait or fail at once, and a release or close wakes
 * waiters.
 */
#include "remote/channel_slots.hpp"

#include "remote/remote_errors.hpp"

namespace veltra::remote {

Status ChannelSlots::acquire(const Deadline& deadline) {
    std::unique_lock lock(mu_);
    const auto ready = [this] { return closed_ || free_ > 0; };
    if (deadline) {
        if (!changed_.wait_until(lock, *deadline, ready)) return ioTimeoutError();
    } else {
        changed_.wait(lock, ready);
    }
    // A close also ends the wait with no slot free, so this must precede the decrement.
    if (closed_) return closedError();
    --free_;
    return {};
}

Status ChannelSlots::acquireSpare(int spare) {
    std::unique_lock lock(mu_);
    if (closed_) return closedError();
    // With spare 2, 3 free slots let one go; 2 free fail.
    if (free_ <= spare) return Error("没有空闲的 SSH 通道", ErrorKind::Timeout);
    --free_;
    return {};
}

void ChannelSlots::release() {
    {
        std::lock_guard lock(mu_);
        ++free_;
    }
    // One slot came back, so one waiter can proceed.
    changed_.notify_one();
}

void ChannelSlots::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    changed_.notify_all();
}

}  // namespace veltra::remote
