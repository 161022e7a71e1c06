// The open interactive shells of the application by session ID.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.hpp"
#include "common/result.hpp"

namespace veltra {

namespace remote {
class ShellSession;
}  // namespace remote

// Thread-safe. mu_ guards only the map: no shell is closed while it is held,
// so the callers close what takeForCluster and takeAll hand back.
class ShellRegistry {
public:
    void put(std::shared_ptr<remote::ShellSession> shell) EXCLUDES(mu_);
    // The shell with this session ID, or "终端会话不存在".
    Result<std::shared_ptr<remote::ShellSession>> get(const std::string& sessionID) EXCLUDES(mu_);
    // An unknown ID is ignored.
    void remove(const std::string& sessionID) EXCLUDES(mu_);
    // Unregisters the cluster's shells (every shell) and hands them back.
    std::vector<std::shared_ptr<remote::ShellSession>> takeForCluster(const std::string& clusterID) EXCLUDES(mu_);
    std::vector<std::shared_ptr<remote::ShellSession>> takeAll() EXCLUDES(mu_);

private:
    Mutex mu_;
    std::map<std::string, std::shared_ptr<remote::ShellSession>> shells_ GUARDED_BY(mu_);
};

}  // namespace veltra
