// The records of the update code as the page sees them.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace veltra::update {

// The result of a check. When Available is false only CheckedAt, the current
// version, Platform and the signature fields are filled.
struct UpdateCheckResult {
    std::string CheckedAt;  // local time, RFC 3339, whole seconds
    std::string CurrentVersion;
    std::int64_t CurrentVersionCode = 0;
    bool Available = false;
    bool Forced = false;
    std::string Version;
    std::int64_t VersionCode = 0;
    std::string ReleaseTime;
    std::string ReleaseNotes;
    bool SilentDownload = false;
    std::string Platform;
    std::string PackageURL;
    std::int64_t PackageSize = 0;
    std::string SHA256;  // lower case
    bool SignatureVerified = false;
    std::string SecurityMessage;  // left out of the JSON when empty
    bool Downloaded = false;

    bool operator==(const UpdateCheckResult&) const = default;
};

// A package that lies verified on disk.
struct downloadedUpdate {
    UpdateCheckResult Info;
    std::string Path;
};

// Payload of "update:progress".
struct UpdateProgress {
    std::string Version;
    std::int64_t Transferred = 0;
    std::int64_t Total = 0;
    double Percent = 0;
    double BytesPerSec = 0;
    std::string Status;  // "downloading", "ready", "failed" or "cancelled"
    std::string Message;
};

// How this build is updated, as the page learns it at its start: "self"
// (checks against the update host), "none" (the build names no update host)
// or "packageManager" (the system's package manager updates it); for the
// last two a text that says so. Also the message of the last installation
// when it did not take (given once).
struct UpdateState {
    std::string Service;
    std::string ServiceMessage;
    std::string InstallFailure;
};

nlohmann::json toJSON(const UpdateCheckResult& result);
nlohmann::json toJSON(const UpdateState& state);
nlohmann::json toJSON(const UpdateProgress& progress);

}  // namespace veltra::update
