// Polling for a state that the cluster or a background thread reaches later.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace veltra::testing {

// True once `done` holds; checks every `interval` until `bound` has passed.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30),
                       std::chrono::milliseconds interval = std::chrono::milliseconds(50)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(interval);
    }
    return done();
}

}  // namespace veltra::testing
