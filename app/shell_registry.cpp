/*
 * Holds shared ownership of the open shells in one map, with each method locked from start to end,
 * so that finding or taking shells is a single step for other threads.
 */
#include "app/shell_registry.hpp"

#include <utility>

#include "common/map_take.hpp"
#include "remote/shell_session.hpp"

namespace veltra {

void ShellRegistry::put(std::shared_ptr<remote::ShellSession> shell) {
    MutexLock lock(mu_);
    // Copied first, because `shell` is moved from in the next statement.
    const std::string id = shell->ID;
    shells_[id] = std::move(shell);
}

Result<std::shared_ptr<remote::ShellSession>> ShellRegistry::get(const std::string& sessionID) {
    MutexLock lock(mu_);
    // Hands out a shared pointer, so the session outlives a removal by another thread.
    if (auto it = shells_.find(sessionID); it != shells_.end()) return it->second;
    return Error("终端会话不存在", ErrorKind::NotFound);
}

void ShellRegistry::remove(const std::string& sessionID) {
    MutexLock lock(mu_);
    shells_.erase(sessionID);
}

std::vector<std::shared_ptr<remote::ShellSession>> ShellRegistry::takeForCluster(const std::string& clusterID) {
    MutexLock lock(mu_);
    return takeValuesIf(shells_, [&](const auto& shell) { return shell->ClusterID == clusterID; });
}

std::vector<std::shared_ptr<remote::ShellSession>> ShellRegistry::takeAll() {
    MutexLock lock(mu_);
    return takeValuesIf(shells_, [](const auto&) { return true; });
}

}  // namespace veltra
