#include "files/transfer_registry.hpp"

#include <thread>
#include <utility>

#include "common/random_id.hpp"

namespace veltra::files {

TransferRegistry::TransferRegistry(std::chrono::milliseconds cancelWait) : cancelWait_(cancelWait) {}

TransferRegistry::~TransferRegistry() { waitForBodies(); }

Result<std::shared_ptr<TransferTask>> TransferRegistry::newTransfer(const std::string& clusterID) {
    std::lock_guard lock(transferMu);
    for (const auto& [id, task] : transfers) {
        if (task->clusterID() == clusterID) {
            return Error("当前集群已有文件传输任务，请等待完成或先取消", ErrorKind::AlreadyExists);
        }
    }
    auto task = std::make_shared<TransferTask>(randomID(), clusterID);
    transfers[task->id()] = task;
    return task;
}

void TransferRegistry::start(const std::shared_ptr<TransferTask>& task, std::function<void()> body) {
    {
        std::lock_guard lock(bodiesMu_);
        ++bodies_;
    }
    std::thread([this, task, body = std::move(body)] {
        body();
        completeTransferTask(*task);
        std::lock_guard lock(bodiesMu_);
        --bodies_;
        bodiesDone_.notify_all();  // under the lock: the registry may go right after
    }).detach();
}

void TransferRegistry::completeTransferTask(TransferTask& task) {
    {
        std::lock_guard lock(transferMu);
        transfers.erase(task.id());
    }
    task.markDone();
}

void TransferRegistry::cancelTransfer(const std::string& id) {
    std::shared_ptr<TransferTask> found;
    {
        std::lock_guard lock(transferMu);
        if (auto it = transfers.find(id); it != transfers.end()) found = it->second;
    }
    if (found) found->cancelNow();
}

void TransferRegistry::cancelTransfersForCluster(const std::string& clusterID) {
    std::vector<std::shared_ptr<TransferTask>> tasks;
    {
        std::lock_guard lock(transferMu);
        for (const auto& [id, task] : transfers) {
            if (task->clusterID() == clusterID) tasks.push_back(task);
        }
    }
    cancelAndWait(std::move(tasks));
}

void TransferRegistry::cancelAllTransfers() {
    std::vector<std::shared_ptr<TransferTask>> tasks;
    {
        std::lock_guard lock(transferMu);
        for (const auto& [id, task] : transfers) tasks.push_back(task);
    }
    cancelAndWait(std::move(tasks));
}

void TransferRegistry::cancelAndWait(std::vector<std::shared_ptr<TransferTask>> tasks) {
    for (const auto& task : tasks) task->cancelNow();
    waitForTransfers(tasks);
}

void TransferRegistry::waitForTransfers(const std::vector<std::shared_ptr<TransferTask>>& tasks) {
    for (const auto& task : tasks) task->waitDone(cancelWait_);
}

void TransferRegistry::waitForBodies() {
    std::unique_lock lock(bodiesMu_);
    bodiesDone_.wait(lock, [this] { return bodies_ == 0; });
}

}  // namespace veltra::files
