/*
 * Looks up, swaps and takes out cluster connections, each call under one hold of mu_. Lookups
 * leave a lost connection in the map, so it stays there until replace, remove or takeAll hands it
 * back. Results are shared_ptr copies, so a connection taken out meanwhile stays alive for whoever
 * already got it.
 */
#include "app/connection_registry.hpp"

#include <utility>

#include "common/map_take.hpp"
#include "remote/connection.hpp"

namespace veltra {

Result<std::shared_ptr<remote::RemoteConnection>> ConnectionRegistry::get(const std::string& clusterID) {
    MutexLock lock(mu_);
    auto it = connections_.find(clusterID);
    if (it == connections_.end()) return Error("请先连接集群", ErrorKind::NotFound);
    if (auto lost = it->second->lost()) return Error(lost->message() + "，请重新连接集群", ErrorKind::ConnectionClosed);
    return it->second;
}

bool ConnectionRegistry::isConnected(const std::string& clusterID) {
    MutexLock lock(mu_);
    auto it = connections_.find(clusterID);
    return it != connections_.end() && !it->second->lost();
}

// Compares identity only: a lost connection still counts as held, and `conn` is not dereferenced.
bool ConnectionRegistry::holds(const std::string& clusterID, const remote::RemoteConnection* conn) {
    MutexLock lock(mu_);
    auto it = connections_.find(clusterID);
    return it != connections_.end() && it->second.get() == conn;
}

ConnectionRegistry::Replaced ConnectionRegistry::replace(const std::string& clusterID,
                                                         std::shared_ptr<remote::RemoteConnection> conn,
                                                         const std::function<bool()>& admit) {
    MutexLock lock(mu_);
    if (!admit()) return {};
    // Must come after admit(): operator[] inserts a null entry for a new cluster, and get() would
    // dereference it had a refusal left one behind.
    auto& registered = connections_[clusterID];
    return {true, std::exchange(registered, std::move(conn))};
}

std::shared_ptr<remote::RemoteConnection> ConnectionRegistry::remove(const std::string& clusterID) {
    MutexLock lock(mu_);
    auto node = connections_.extract(clusterID);
    return node ? std::move(node.mapped()) : nullptr;
}

std::vector<std::shared_ptr<remote::RemoteConnection>> ConnectionRegistry::takeAll() {
    MutexLock lock(mu_);
    return takeValuesIf(connections_, [](const auto&) { return true; });
}

}  // namespace veltra
