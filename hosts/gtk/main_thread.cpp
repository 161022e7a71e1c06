#include "hosts/gtk/main_thread.hpp"

#include <glib.h>

namespace veltra::gtk {
namespace {

struct Task {
    std::function<void()> run;
    std::atomic<int>& pending;
};

gboolean runTask(gpointer data) {
    static_cast<Task*>(data)->run();
    return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) {
    auto* task = static_cast<Task*>(data);
    --task->pending;
    delete task;
}

}  // namespace

MainThread::MainThread() : id_(std::this_thread::get_id()) {}

bool MainThread::post(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    // g_idle_add_full, not g_main_context_invoke: the latter runs the task on
    // the calling thread when no loop owns the context.
    ++pending_;
    g_idle_add_full(G_PRIORITY_DEFAULT, runTask, new Task{std::move(task), pending_}, deleteTask);
    return true;
}

void MainThread::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    while (pending_ > 0) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace veltra::gtk
