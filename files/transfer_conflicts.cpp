/*
 * Blocks a transfer's thread on a question until another thread answers it, cancels the task or
 * marks the cluster as lost. `ask` owns its entry in `pending_` from start to end; the other
 * methods only change that entry and wake the waiters. `ConflictChoices` sits on top and remembers
 * an answer given for all files.
 */
#include "files/transfer_conflicts.hpp"

#include <stop_token>
#include <utility>

#include "files/transfer_progress.hpp"

namespace veltra::files {

nlohmann::json toJSON(const TransferConflict& c) {
    return {{"transferId", c.TransferID},
            {"clusterId", c.ClusterID},
            {"path", c.Path},
            {"sourceSize", c.SourceSize},
            {"sourceModifiedAt", c.SourceModifiedAt},
            {"targetSize", c.TargetSize},
            {"targetModifiedAt", c.TargetModifiedAt}};
}

TransferConflicts::TransferConflicts(Emit emit) : emit_(std::move(emit)) {}

Result<std::string> TransferConflicts::ask(TransferTask& task, const TransferConflict& conflict) {
    const std::stop_token token = task.stopToken();
    {
        MutexLock lock(mu_);
        // Stored before the event goes out, so that even an immediate answer finds its question.
        pending_[task.id()] = Pending{task.clusterID(), std::nullopt, false};
    }
    // Wakes the wait below at once when the task is cancelled.
    const std::stop_callback wake(token, [this] {
        // Taking the lock keeps the wake-up from falling between the waiter's check and its sleep,
        // where it would be lost.
        MutexLock lock(mu_);
        changed_.notifyAll();
    });
    emit_(conflict);
    // Declared after `wake` and so released before it: that destructor waits for a running
    // callback, which itself needs `mu_`.
    MutexLock lock(mu_);
    changed_.wait(lock, [&]() REQUIRES(mu_) {
        const Pending& p = pending_.at(task.id());
        return token.stop_requested() || p.lost || p.answer.has_value();
    });
    Pending done = std::move(pending_.at(task.id()));
    pending_.erase(task.id());
    if (token.stop_requested()) return transferCancelled();
    if (done.lost) return Error("连接已断开，传输已停止", ErrorKind::ConnectionClosed);
    return std::move(*done.answer);
}

Status TransferConflicts::answer(const std::string& transferID, std::string_view answer) {
    if (answer != kConflictReplace && answer != kConflictSkip && answer != kConflictReplaceAll &&
        answer != kConflictSkipAll && answer != kConflictCancel) {
        return Error("无效的冲突处理方式: " + std::string(answer), ErrorKind::InvalidArgument);
    }
    MutexLock lock(mu_);
    const auto found = pending_.find(transferID);
    if (found == pending_.end() || found->second.answer || found->second.lost) {
        return Error("该传输没有等待处理的文件冲突", ErrorKind::NotFound);
    }
    found->second.answer = std::string(answer);
    // All waits share one condition variable, so waking just one could rouse the wrong transfer.
    changed_.notifyAll();
    return {};
}

void TransferConflicts::cancelCluster(const std::string& clusterID) {
    MutexLock lock(mu_);
    for (auto& [id, pending] : pending_) {
        if (pending.clusterID == clusterID) pending.lost = true;
    }
    changed_.notifyAll();
}

Result<bool> ConflictChoices::replaces(const TransferConflict& conflict) {
    if (forAll_) return *forAll_;
    auto answer = conflicts_.ask(*task_, conflict);
    if (!answer) return answer.error();
    if (*answer == kConflictCancel) return transferCancelled();
    // After "全部跳过" this holds false, which is still a value, so later conflicts are skipped
    // without asking.
    if (*answer == kConflictReplaceAll || *answer == kConflictSkipAll) forAll_ = *answer == kConflictReplaceAll;
    return *answer == kConflictReplace || *answer == kConflictReplaceAll;
}

}  // namespace veltra::files
