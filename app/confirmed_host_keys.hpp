// The host keys the user confirmed in this run, per profile. A confirmed key
// stays trusted for the run also when that connection then failed (a
// mistyped password), so the next attempt does not ask again; a profile's
// stored fingerprint always comes first.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace veltra {

// Thread-safe; its lock is taken alone.
class ConfirmedHostKeys {
public:
    void remember(const std::string& clusterID, const std::string& fingerprint);
    // The fingerprint confirmed for the profile, or empty.
    std::string find(const std::string& clusterID) const;
    void forget(const std::string& clusterID);

private:
    mutable std::mutex mu_;
    std::map<std::string, std::string> fingerprints_;
};

}  // namespace veltra
