/*
 * Queues transfers per cluster and runs each on its own detached thread. `newTransfer` registers a
 * task so that it can be found for cancelling, `start` puts it in its cluster's queue, and
 * `completeTransferTask` takes it out of both and passes the turn on. Tasks are collected or
 * looked up under the lock, but called only after it is released.
 */
#include "files/transfer_registry.hpp"

#include <thread>
#include <utility>

#include "common/random_id.hpp"

namespace veltra::files {

TransferRegistry::TransferRegistry(std::chrono::milliseconds cancelWait) : cancelWait_(cancelWait) {}

TransferRegistry::~TransferRegistry() { waitForBodies(); }

std::shared_ptr<TransferTask> TransferRegistry::newTransfer(const std::string& clusterID) {
    auto task = std::make_shared<TransferTask>(randomID(), clusterID);
    MutexLock lock(transferMu_);
    transfers_[task->id()] = task;
    return task;
}

void TransferRegistry::start(const std::shared_ptr<TransferTask>& task, TransferEvents events,
                             std::function<void()> body) {
    bool first = false;
    {
        MutexLock lock(transferMu_);
        auto& turns = turns_[task->clusterID()];
        turns.push_back(task);
        // Decided under the same lock as the push, so of two simultaneous starts only one can find
        // itself first.
        first = turns.size() == 1;
    }
    if (first) task->giveTurn();
    // Counted before the thread exists; otherwise `waitForBodies` could return while a body is
    // just about to start.
    bodies_.started();
    // The waiting and the body share one thread, so that the events of a
    // transfer keep their order.
    std::thread([this, task, events = std::move(events), body = std::move(body), first] {
        if (!first) events.emitTransfer(0, 0, "queued", "等待中");
        if (task->waitTurn() && !task->stopToken().stop_requested()) {
            body();
        } else {
            events.finishTransfer(0, 0, "cancelled", "传输已取消，未开始");
        }
        completeTransferTask(*task);
        // The thread's last use of the registry, whose destructor waits for this count.
        bodies_.ended();
    }).detach();
}

void TransferRegistry::completeTransferTask(TransferTask& task) {
    std::shared_ptr<TransferTask> next;
    {
        MutexLock lock(transferMu_);
        transfers_.erase(task.id());
        auto turns = turns_.find(task.clusterID());
        if (turns != turns_.end()) {
            auto& queue = turns->second;
            // Only the front passes the turn on. With A, B, C queued, a cancelled B leaves A, C
            // and wakes nobody, as A is still running; when A ends, C gets the turn.
            const bool hadTurn = !queue.empty() && queue.front().get() == &task;
            std::erase_if(queue, [&](const auto& queued) { return queued.get() == &task; });
            if (queue.empty()) {
                turns_.erase(turns);
            } else if (hadTurn) {
                next = queue.front();
            }
        }
    }
    if (next) next->giveTurn();
    // Comes last, so whoever waited for this task finds it already gone from the registry.
    task.markDone();
}

void TransferRegistry::cancelTransfer(const std::string& id) {
    std::shared_ptr<TransferTask> found;
    {
        MutexLock lock(transferMu_);
        if (auto it = transfers_.find(id); it != transfers_.end()) found = it->second;
    }
    if (found) found->cancelNow();
}

void TransferRegistry::cancelTransfersForCluster(const std::string& clusterID) {
    std::vector<std::shared_ptr<TransferTask>> tasks;
    {
        MutexLock lock(transferMu_);
        for (const auto& [id, task] : transfers_) {
            if (task->clusterID() == clusterID) tasks.push_back(task);
        }
    }
    cancelAndWait(std::move(tasks));
}

void TransferRegistry::cancelAllTransfers() {
    std::vector<std::shared_ptr<TransferTask>> tasks;
    {
        MutexLock lock(transferMu_);
        for (const auto& [id, task] : transfers_) tasks.push_back(task);
    }
    cancelAndWait(std::move(tasks));
}

void TransferRegistry::cancelAndWait(std::vector<std::shared_ptr<TransferTask>> tasks) {
    // All are cancelled before the first wait, so they wind down side by side instead of one after
    // another.
    for (const auto& task : tasks) task->cancelNow();
    waitForTransfers(tasks);
}

void TransferRegistry::waitForTransfers(const std::vector<std::shared_ptr<TransferTask>>& tasks) {
    for (const auto& task : tasks) task->waitDone(cancelWait_);
}

void TransferRegistry::waitForBodies() { bodies_.waitForAll(); }

}  // namespace veltra::files
