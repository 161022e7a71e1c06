// The open connections of the application, one per cluster.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.hpp"
#include "common/result.hpp"

namespace veltra {

namespace remote {
class RemoteConnection;
}  // namespace remote

// Thread-safe. mu_ guards only the map: no connection is closed while it is
// held, so the callers close what replace, remove and takeAll hand back.
// Lock order: mu_ before a RemoteConnection's own lock (asking it whether it
// is lost) and before the store's lock (the admission check of replace).
class ConnectionRegistry {
public:
    // The cluster's open connection, or "请先连接集群"; a connection whose
    // network link has failed gives why, "，请重新连接集群" added.
    Result<std::shared_ptr<remote::RemoteConnection>> get(const std::string& clusterID) EXCLUDES(mu_);
    // Registered and its link not failed.
    bool isConnected(const std::string& clusterID) EXCLUDES(mu_);
    // Whether `conn` is the cluster's registered connection.
    bool holds(const std::string& clusterID, const remote::RemoteConnection* conn) EXCLUDES(mu_);

    struct Replaced {
        bool admitted = false;
        // The connection registered before, for the caller to close; null when none.
        std::shared_ptr<remote::RemoteConnection> previous;
    };
    // Registers `conn` for the cluster when `admit()`, asked under the lock,
    // allows it; a refused connection is not registered and nothing is replaced.
    Replaced replace(const std::string& clusterID, std::shared_ptr<remote::RemoteConnection> conn,
                     const std::function<bool()>& admit) EXCLUDES(mu_);
    // Unregisters the cluster's connection and hands it back; null when none.
    std::shared_ptr<remote::RemoteConnection> remove(const std::string& clusterID) EXCLUDES(mu_);
    // Unregisters every connection and hands them back.
    std::vector<std::shared_ptr<remote::RemoteConnection>> takeAll() EXCLUDES(mu_);

private:
    friend class App;  // names mu_ in its lock order
    Mutex mu_;
    std::map<std::string, std::shared_ptr<remote::RemoteConnection>> connections_ GUARDED_BY(mu_);
};

}  // namespace veltra
