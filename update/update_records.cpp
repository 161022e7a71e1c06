/*
 * Turns the update records into the JSON objects that the page receives; each overload copies
 * fields to camelCase keys and changes no value.
 */
#include "update/update_records.hpp"

namespace veltra::update {

nlohmann::json toJSON(const UpdateCheckResult& r) {
    // nlohmann::json makes an object, not an array, of a braced list whose elements are all pairs
    // beginning with a string.
    nlohmann::json j = {
        {"checkedAt", r.CheckedAt},
        {"currentVersion", r.CurrentVersion},
        {"currentVersionCode", r.CurrentVersionCode},
        {"available", r.Available},
        {"forced", r.Forced},
        {"version", r.Version},
        {"versionCode", r.VersionCode},
        {"releaseTime", r.ReleaseTime},
        {"releaseNotes", r.ReleaseNotes},
        {"silentDownload", r.SilentDownload},
        {"platform", r.Platform},
        {"packageUrl", r.PackageURL},
        {"packageSize", r.PackageSize},
        {"sha256", r.SHA256},
        {"signatureVerified", r.SignatureVerified},
        {"downloaded", r.Downloaded},
    };
    // This key can be absent while the ones above are always present, so a reader must test for it
    // first.
    if (!r.SecurityMessage.empty()) j["securityMessage"] = r.SecurityMessage;
    return j;
}

nlohmann::json toJSON(const UpdateState& s) {
    return {{"service", s.Service}, {"serviceMessage", s.ServiceMessage}, {"installFailure", s.InstallFailure}};
}

nlohmann::json toJSON(const UpdateProgress& p) {
    return {
        {"version", p.Version},         {"transferred", p.Transferred}, {"total", p.Total},     {"percent", p.Percent},
        {"bytesPerSec", p.BytesPerSec}, {"status", p.Status},           {"message", p.Message},
    };
}

}  // namespace veltra::update
