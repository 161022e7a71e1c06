#include "app/shell_registry.hpp"

#include <utility>

#include "remote/shell_session.hpp"

namespace veltra {

void ShellRegistry::put(std::shared_ptr<remote::ShellSession> shell) {
    MutexLock lock(mu_);
    const std::string id = shell->ID;
    shells_[id] = std::move(shell);
}

Result<std::shared_ptr<remote::ShellSession>> ShellRegistry::get(const std::string& sessionID) {
    MutexLock lock(mu_);
    if (auto it = shells_.find(sessionID); it != shells_.end()) return it->second;
    return Error("终端会话不存在", ErrorKind::NotFound);
}

void ShellRegistry::remove(const std::string& sessionID) {
    MutexLock lock(mu_);
    shells_.erase(sessionID);
}

std::vector<std::shared_ptr<remote::ShellSession>> ShellRegistry::takeForCluster(const std::string& clusterID) {
    MutexLock lock(mu_);
    std::vector<std::shared_ptr<remote::ShellSession>> taken;
    for (auto it = shells_.begin(); it != shells_.end();) {
        if (it->second->ClusterID == clusterID) {
            taken.push_back(std::move(it->second));
            it = shells_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

std::vector<std::shared_ptr<remote::ShellSession>> ShellRegistry::takeAll() {
    MutexLock lock(mu_);
    std::vector<std::shared_ptr<remote::ShellSession>> taken;
    for (auto& [id, shell] : shells_) taken.push_back(std::move(shell));
    shells_.clear();
    return taken;
}

}  // namespace veltra
