// What is learnt about a cluster's connection and kept for its life: one
// value per cluster, started afresh when the cluster's connection is another.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/mutex.hpp"

namespace veltra {

// Thread-safe; T is made by its default constructor and must be thread-safe itself.
template <typename T>
class PerConnection {
public:
    std::shared_ptr<T> of(const std::string& clusterID, const std::shared_ptr<const void>& connection) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        Entry& entry = entries_[clusterID];
        if (!entry.value || entry.connection.lock() != connection) entry = Entry{connection, std::make_shared<T>()};
        return entry.value;
    }

private:
    struct Entry {
        std::weak_ptr<const void> connection;
        std::shared_ptr<T> value;
    };
    Mutex mu_;
    std::map<std::string, Entry> entries_ GUARDED_BY(mu_);
};

}  // namespace veltra
