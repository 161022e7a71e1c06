// The transfers of the application: one runs per cluster while the others
// of that cluster wait their turn, in the order they were started; each
// carries its body on a background thread of its own.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.hpp"
#include "common/task_counter.hpp"
#include "files/transfer_progress.hpp"
#include "files/transfer_task.hpp"

namespace veltra::files {

// Thread-safe. transferMu_ guards only the registry: no task is cancelled,
// waited for or closed while it is held.
class TransferRegistry {
public:
    // `cancelWait`: how long cancelling waits for each task to end.
    explicit TransferRegistry(std::chrono::milliseconds cancelWait);
    // Waits for the bodies still running (see waitForBodies).
    ~TransferRegistry();
    TransferRegistry(const TransferRegistry&) = delete;
    TransferRegistry& operator=(const TransferRegistry&) = delete;

    // A new registered task for the cluster.
    std::shared_ptr<TransferTask> newTransfer(const std::string& clusterID) EXCLUDES(transferMu_);
    // Runs the body on a thread of its own once the cluster's transfers
    // started before it have ended; completeTransferTask follows it. Until
    // then the transfer is reported "queued"; one cancelled before its turn
    // ends "cancelled" without its body ever running.
    void start(const std::shared_ptr<TransferTask>& task, TransferEvents events, std::function<void()> body)
        EXCLUDES(transferMu_);

    // Cancels the task with this ID at once, without waiting; an unknown ID is ignored.
    void cancelTransfer(const std::string& id) EXCLUDES(transferMu_);
    // Cancel, then wait up to the cancel wait per task for them to end.
    void cancelTransfersForCluster(const std::string& clusterID) EXCLUDES(transferMu_);
    void cancelAllTransfers() EXCLUDES(transferMu_);

    // Waits until no body runs any more. Bodies end once their connections
    // are closed; a body that outlived the cancel wait is waited for here.
    void waitForBodies();

private:
    void completeTransferTask(TransferTask& task) EXCLUDES(transferMu_);
    void cancelAndWait(std::vector<std::shared_ptr<TransferTask>> tasks);
    void waitForTransfers(const std::vector<std::shared_ptr<TransferTask>>& tasks);

    const std::chrono::milliseconds cancelWait_;
    Mutex transferMu_;
    std::map<std::string, std::shared_ptr<TransferTask>> transfers_ GUARDED_BY(transferMu_);
    // Each cluster's started transfers in their order; the first has its turn.
    std::map<std::string, std::deque<std::shared_ptr<TransferTask>>> turns_ GUARDED_BY(transferMu_);
    TaskCounter bodies_;
};

}  // namespace veltra::files
