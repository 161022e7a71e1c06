// The number of channels one connection may have open at once. A stock
// OpenSSH server allows 10 sessions per connection and refuses the 11th; the
// terminal and transfers hold theirs for long, so the client stays below that
// and lets further opens wait for a free slot.
#pragma once

#include <condition_variable>
#include <mutex>

#include "common/result.hpp"
#include "remote/deadline.hpp"

namespace veltra::remote {

// Thread-safe: any thread may acquire, release or close at once.
class ChannelSlots {
public:
    static constexpr int kMaxOpenChannels = 8;

    explicit ChannelSlots(int slots = kMaxOpenChannels) : free_(slots) {}

    // Waits for a free slot until the deadline; fails with the time-out, or
    // with "连接已断开" once closed.
    Status acquire(const Deadline& deadline);
    // Takes a slot at once when more than `spare` are free, so that those
    // stay for others; fails at once otherwise (or once closed).
    Status acquireSpare(int spare);
    void release();
    // Releases every waiter at once; later acquires fail.
    void close();

private:
    std::mutex mu_;
    std::condition_variable changed_;
    int free_;
    bool closed_ = false;
};

}  // namespace veltra::remote
