// The host keys the user confirmed in this run, per profile and host (the
// cluster, or one of its jump hosts by "host:port"). A confirmed key stays
// trusted for the run also when that connection then failed (a mistyped
// password), so the next attempt does not ask again; a stored fingerprint
// always comes first. Also which host each key was last shown for, so that
// a confirmation names no host of its own.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace veltra {

// The cluster itself, as a host of these maps.
inline const std::string kClusterHost;

// Thread-safe; its lock is taken alone.
class ConfirmedHostKeys {
public:
    void remember(const std::string& clusterID, const std::string& host, const std::string& fingerprint);
    // The fingerprint confirmed for the host of the profile, or empty.
    std::string find(const std::string& clusterID, const std::string& host) const;
    // The user is asked to trust `fingerprint` of `host`.
    void asked(const std::string& clusterID, const std::string& host, const std::string& fingerprint);
    // The host `fingerprint` was last shown for; the cluster when none.
    std::string askedHost(const std::string& clusterID, const std::string& fingerprint) const;
    // Every host of the profile.
    void forget(const std::string& clusterID);

private:
    using Key = std::pair<std::string, std::string>;
    mutable std::mutex mu_;
    std::map<Key, std::string> fingerprints_;  // (profile, host) to the confirmed fingerprint
    std::map<Key, std::string> asked_;         // (profile, fingerprint) to the host it was shown for
};

}  // namespace veltra
