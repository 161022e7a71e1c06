// The running transfers of the application, at most one per cluster, and the
// background threads that carry their bodies.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.hpp"
#include "common/result.hpp"
#include "common/task_counter.hpp"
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

    // A new registered task for the cluster, or the refusal when the cluster
    // has one already.
    Result<std::shared_ptr<TransferTask>> newTransfer(const std::string& clusterID) EXCLUDES(transferMu_);
    // Runs the body on a thread of its own; completeTransferTask follows it.
    void start(const std::shared_ptr<TransferTask>& task, std::function<void()> body);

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
    TaskCounter bodies_;
};

}  // namespace veltra::files
