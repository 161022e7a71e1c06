// A local HTTPS update host, settings that point at it, and a recorder of
// what the update code tells the window.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/sha256.hpp"
#include "internal/updatemanifest/manifest.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "update/settings.hpp"
#include "update/updater.hpp"

namespace veltra::update {

// Tests derive from UpdateHostTest, publish a release by passing the result of manifest() to
// serveManifest(), and give settings() to the updater they drive. The fixture does not register
// the package itself: manifest() states its URL, size and hash, and the test puts a body of its
// choice at kPackagePath. UpdateRecorder stands apart from the fixture; its hooks() become the
// updater's callbacks, and a test polls the copies it returns while update work goes on.
inline constexpr const char* kManifestPath = "/app/update/stable/latest.json";
inline constexpr const char* kPackagePath = "/packages/Veltra-905-linux-x64.zip";

class UpdateHostTest : public ::testing::Test {
protected:
    UpdateSettings settings() const {
        UpdateSettings s;
        s.manifestURL = server_.url(kManifestPath);
        s.caFile = caFile_;
        s.currentVersion = "0.9.4";
        // Code 904 sits one below the 905 that UpdaterTest offers, so 905 counts as newer while
        // 904 and 903 do not.
        s.currentVersionCode = 904;
        s.cacheDirectory = cacheDir();
        s.manifestRequestTimeout = std::chrono::seconds(10);
        s.downloadTimeout = std::chrono::seconds(20);
        return s;
    }
    std::string cacheDir() const { return (dir_.path() / "cache").string(); }

    static std::string sha256Of(const std::string& bytes) {
        SHA256Hash hash;
        hash.add(bytes);
        return hash.hexDigest();
    }

    // A release with one linux-x64 package holding `package`, served from kPackagePath.
    updatemanifest::Manifest manifest(std::int64_t versionCode, const std::string& package) const {
        updatemanifest::Manifest m;
        m.SchemaVersion = 1;
        // 905 gives 0.9.5 and 906 gives 0.9.6; a code below 900 would put a minus sign into the
        // version.
        m.Version = "0.9." + std::to_string(versionCode - 900);
        m.VersionCode = versionCode;
        m.Channel = "stable";
        m.UpdatePolicy = "optional";
        m.ReleaseTime = "2026-01-05T10:00:00+08:00";
        m.ReleaseNotes = "修复问题";
        m.Packages["linux-x64"] = {server_.url(kPackagePath), static_cast<std::int64_t>(package.size()),
                                   sha256Of(package)};
        return m;
    }
    void serveManifest(const updatemanifest::Manifest& m) {
        testing::HTTPSServer::Reply r;
        r.body = updatemanifest::encodeManifest(m);
        server_.on(kManifestPath, r);
    }

    testing::TempDir dir_;
    // Members are built in this order and destroyed in reverse: the path needs dir_, the server
    // needs the path, and the server is gone before its directory.
    std::string caFile_ = (dir_.path() / "ca.pem").string();
    mutable testing::HTTPSServer server_{caFile_};
};

// Keeps every event, warning and quit that the update code sends.
class UpdateRecorder {
public:
    // The callbacks capture this, so the recorder must outlive the updater that holds them. They
    // take the mutex because tests read while update work is still reporting.
    UpdateHooks hooks() {
        return UpdateHooks{
            [this](std::string_view name, const nlohmann::json& payload) {
                std::lock_guard lock(mu_);
                events_.emplace_back(std::string(name), payload);
            },
            [this](std::string_view message) {
                std::lock_guard lock(mu_);
                warnings_.emplace_back(message);
            },
            [this] {
                std::lock_guard lock(mu_);
                ++quits_;
            },
        };
    }
    // The statuses of the "update:progress" events so far.
    std::vector<std::string> statuses() {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& [name, payload] : events_) {
            if (name == "update:progress") out.push_back(payload["status"]);
        }
        return out;
    }
    std::vector<std::pair<std::string, nlohmann::json>> events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<std::string> warnings() {
        std::lock_guard lock(mu_);
        return warnings_;
    }
    // The last event of a status that ends a download ("" while none).
    nlohmann::json last() {
        std::lock_guard lock(mu_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
            // Any status but "downloading" counts as an end. After downloading, ready, downloading
            // this still yields the earlier ready, so a test that downloads twice needs another
            // sign of the second end.
            if (it->first == "update:progress" && it->second["status"] != "downloading") return it->second;
        }
        // Becomes a JSON null, which callers test with is_null().
        return nullptr;
    }

private:
    std::mutex mu_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
    std::vector<std::string> warnings_;
    int quits_ = 0;
};

}  // namespace veltra::update
