/*
 * Lets a connecting thread block until the user's answer to a prompt arrives from another thread.
 * Each wait is an entry in a map under one mutex: ask adds it, emits the event and sleeps; the
 * other methods only set how it ended and notify; ask alone takes the result and erases the entry.
 */
#include "app/auth_prompts.hpp"

#include <utility>

#include "common/random_id.hpp"
#include "remote/remote_errors.hpp"

namespace veltra {

AuthPrompts::AuthPrompts(std::chrono::milliseconds answerTimeout, Emit emit)
    : answerTimeout_(answerTimeout), emit_(std::move(emit)) {}

Result<std::vector<std::string>> AuthPrompts::ask(const std::string& clusterID, const remote::AuthPrompt& prompt) {
    const std::string id = randomID();
    {
        MutexLock lock(mu_);
        if (closed_) return Error("应用正在退出，连接已取消", ErrorKind::Cancelled);
        pending_[id] = Pending{clusterID, Ending::Waiting, {}};
    }
    // Registered first and emitted without the lock, so an answer that comes while the callback
    // still runs, even from inside it, finds the entry and can take the mutex.
    emit_(AuthPromptEvent{id, clusterID, prompt});
    MutexLock lock(mu_);
    const auto deadline = std::chrono::steady_clock::now() + answerTimeout_;
    changed_.waitUntil(lock, deadline, [&]() REQUIRES(mu_) { return pending_.at(id).ending != Ending::Waiting; });
    Pending done = std::move(pending_.at(id));
    pending_.erase(id);
    switch (done.ending) {
        case Ending::Answered: return std::move(done.answers);
        case Ending::Cancelled: return Error("已取消连接", ErrorKind::Cancelled);
        case Ending::Disconnected: return Error("连接已断开，认证已取消", ErrorKind::Cancelled);
        case Ending::Closed: return Error("应用正在退出，连接已取消", ErrorKind::Cancelled);
        // Still waiting here means the deadline passed without an ending.
        case Ending::Waiting: break;
    }
    return Error("认证提示在 " + std::to_string(remote::wholeSeconds(answerTimeout_)) + " 秒内没有得到回答，连接已取消",
                 ErrorKind::Timeout);
}

Status AuthPrompts::answer(const std::string& promptID, std::optional<std::vector<std::string>> answers) {
    MutexLock lock(mu_);
    const auto found = pending_.find(promptID);
    // An ended entry stays until its asker wakes, so the first ending wins: after an answer, a
    // second one gets NotFound.
    if (found == pending_.end() || found->second.ending != Ending::Waiting) {
        return Error("认证提示不存在或已经结束", ErrorKind::NotFound);
    }
    if (answers) {
        found->second.ending = Ending::Answered;
        found->second.answers = std::move(*answers);
    } else {
        found->second.ending = Ending::Cancelled;
    }
    changed_.notifyAll();
    return {};
}

void AuthPrompts::cancelCluster(const std::string& clusterID) {
    MutexLock lock(mu_);
    for (auto& [id, pending] : pending_) {
        if (pending.clusterID == clusterID && pending.ending == Ending::Waiting) pending.ending = Ending::Disconnected;
    }
    changed_.notifyAll();
}

void AuthPrompts::close() {
    MutexLock lock(mu_);
    closed_ = true;
    for (auto& [id, pending] : pending_) {
        if (pending.ending == Ending::Waiting) pending.ending = Ending::Closed;
    }
    changed_.notifyAll();
}

}  // namespace veltra
