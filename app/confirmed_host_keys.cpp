/*
 * Keeps two maps behind one mutex: the host each key was shown for, and the key confirmed for each
 * host. A connect that meets an unknown key records it with asked, the confirming connect gets the
 * host back from askedHost, and remember stores the key once that host has presented it.
 */
#include "app/confirmed_host_keys.hpp"

namespace veltra {
namespace {

// Keys sort by profile first, so a profile's entries are adjacent: with (a,x), (b,y), (b,z),
// (c,x), clearing b erases the middle two and stops at c.
template <typename Map>
void eraseProfile(Map& map, const std::string& clusterID) {
    for (auto it = map.lower_bound({clusterID, ""}); it != map.end() && it->first.first == clusterID;) {
        it = map.erase(it);
    }
}

}  // namespace

void ConfirmedHostKeys::remember(const std::string& clusterID, const std::string& host,
                                 const std::string& fingerprint) {
    std::lock_guard lock(mu_);
    fingerprints_[{clusterID, host}] = fingerprint;
}

std::string ConfirmedHostKeys::find(const std::string& clusterID, const std::string& host) const {
    std::lock_guard lock(mu_);
    const auto it = fingerprints_.find({clusterID, host});
    return it == fingerprints_.end() ? std::string() : it->second;
}

void ConfirmedHostKeys::asked(const std::string& clusterID, const std::string& host, const std::string& fingerprint) {
    std::lock_guard lock(mu_);
    asked_[{clusterID, fingerprint}] = host;
}

std::string ConfirmedHostKeys::askedHost(const std::string& clusterID, const std::string& fingerprint) const {
    std::lock_guard lock(mu_);
    const auto it = asked_.find({clusterID, fingerprint});
    return it == asked_.end() ? kClusterHost : it->second;
}

void ConfirmedHostKeys::forget(const std::string& clusterID) {
    std::lock_guard lock(mu_);
    eraseProfile(fingerprints_, clusterID);
    eraseProfile(asked_, clusterID);
}

}  // namespace veltra
