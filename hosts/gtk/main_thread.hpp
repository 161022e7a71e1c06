// Hands work from any thread to the GTK main loop. Once the window has
// closed, new work is refused, so that no thread waits for a loop that no
// longer runs.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace veltra::gtk {

// Thread-safe: any thread may post or invoke; close belongs to the main thread.
class MainThread {
public:
    MainThread();  // on the thread that runs the GTK loop

    bool isCurrent() const { return std::this_thread::get_id() == id_; }

    // Runs `task` on the main loop. False (and `task` dropped) after close.
    bool post(std::function<void()> task);

    // Runs `fn` on the main thread and waits for its value; `closed` when the
    // main loop no longer takes work. Runs `fn` at once on the main thread.
    template <typename T>
    T invoke(std::function<T()> fn, T closed) {
        if (isCurrent()) return fn();
        auto result = std::make_shared<std::promise<T>>();
        auto value = result->get_future();
        if (!post([fn = std::move(fn), result] { result->set_value(fn()); })) return closed;
        return value.get();
    }

    // Main thread: refuses new work, then runs the work already posted.
    void close();

private:
    const std::thread::id id_;
    std::mutex mu_;
    bool closed_ = false;
    std::atomic<int> pending_{0};  // posted tasks not yet run
};

}  // namespace veltra::gtk
