#include "files/transfer_registry.hpp"

#include <thread>
#include <utility>

#include "common/random_id.hpp"

namespace veltra::files {

TransferRegistry::TransferRegistry(std::chrono::milliseconds cancelWait) : cancelWait_(cancelWait) {}

TransferRegistry::~TransferRegistry() { waitForBodies(); }

Result<std::shared_ptr<TransferTask>> TransferRegistry::newTransfer(const std::string& clusterID) {
    MutexLock lock(transferMu_);
    for (const auto& [id, task] : transfers_) {
        if (task->clusterID() == clusterID) {
            return Error("当前集群已有文件传输任务，请等待完成或先取消", ErrorKind::AlreadyExists);
        }
    }
    auto task = std::make_shared<TransferTask>(randomID(), clusterID);
    transfers_[task->id()] = task;
    return task;
}

void TransferRegistry::start(const std::shared_ptr<TransferTask>& task, std::function<void()> body) {
    bodies_.started();
    std::thread([this, task, body = std::move(body)] {
        body();
        completeTransferTask(*task);
        bodies_.ended();
    }).detach();
}

void TransferRegistry::completeTransferTask(TransferTask& task) {
    {
        MutexLock lock(transferMu_);
        transfers_.erase(task.id());
    }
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
    for (const auto& task : tasks) task->cancelNow();
    waitForTransfers(tasks);
}

void TransferRegistry::waitForTransfers(const std::vector<std::shared_ptr<TransferTask>>& tasks) {
    for (const auto& task : tasks) task->waitDone(cancelWait_);
}

void TransferRegistry::waitForBodies() { bodies_.waitForAll(); }

}  // namespace veltra::files
