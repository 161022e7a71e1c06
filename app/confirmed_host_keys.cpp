#include "app/confirmed_host_keys.hpp"

namespace veltra {

void ConfirmedHostKeys::remember(const std::string& clusterID, const std::string& fingerprint) {
    std::lock_guard lock(mu_);
    fingerprints_[clusterID] = fingerprint;
}

std::string ConfirmedHostKeys::find(const std::string& clusterID) const {
    std::lock_guard lock(mu_);
    const auto it = fingerprints_.find(clusterID);
    return it == fingerprints_.end() ? std::string() : it->second;
}

void ConfirmedHostKeys::forget(const std::string& clusterID) {
    std::lock_guard lock(mu_);
    fingerprints_.erase(clusterID);
}

}  // namespace veltra
