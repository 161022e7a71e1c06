// An App started on a fresh configuration directory, with helpers to save
// profiles for the test cluster, connect them and watch "shell:data" events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/recording_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_cluster.hpp"

namespace veltra::testing {

// Bounds each wait, so a server that does not answer fails the test within seconds.
inline AppSettings quickSettings() {
    AppSettings s;
    s.connectTimeout = std::chrono::seconds(5);
    s.handshakeTimeout = std::chrono::seconds(10);
    s.commandTimeout = std::chrono::seconds(20);
    return s;
}

class AppOnCluster : public ::testing::Test {
protected:
    // The order of these members matters: the directory exists before the variable points to it,
    // and both are in place before the App is constructed. Destruction runs the other way, so the
    // App goes first and the directory last.
    TempDir home;
    ScopedEnv xdg{"XDG_CONFIG_HOME", home.path().string()};
    RecordingHost host;
    App app{quickSettings()};

    void SetUp() override {
        VELTRA_REQUIRE_CLUSTER();
        app.startup(host);
    }
    // GoogleTest calls TearDown even if SetUp was left early, so this can run on an App that was
    // not started.
    void TearDown() override { app.shutdown(); }

    // The empty first field marks a new profile, whose ID comes from the reply. Without a
    // fingerprint the profile is saved with no known host key. A failed save gives an empty ID.
    std::string saveProfile(int port, cluster::Account account, const std::string& fingerprint = "") {
        auto saved = app.SaveCluster(FreeClusterConfig{"",
                                                       std::string(account.user) + "@" + std::to_string(port),
                                                       cluster::kHost,
                                                       port,
                                                       account.user,
                                                       fingerprint,
                                                       {}});
        EXPECT_TRUE(saved.ok()) << saved.error().message();
        return saved ? saved->ID : "";
    }

    std::string storedFingerprint(const std::string& id) {
        for (const ClusterSummary& s : app.ListClusters()) {
            if (s.ID == id) return s.Fingerprint;
        }
        // Differs from an empty string, which means that the profile exists but has no fingerprint
        // stored.
        return "<no profile>";
    }

    // A profile of veltra1 on the main server with its key trusted, connected.
    std::string connectedProfile() {
        const std::string id =
            saveProfile(cluster::kMainPort, cluster::kUser1, cluster::opensshFingerprint(cluster::kMainPort));
        auto r = app.ConnectCluster(ConnectRequest{id, cluster::kUser1.password, false, ""});
        // A connection can fail in two ways: the call returns an error, or it returns an answer
        // with Success false and a Message. Both are checked, and whichever text applies is
        // printed.
        EXPECT_TRUE(r.ok() && r->Success) << (r ? r->Message : r.error().message());
        return id;
    }

    std::vector<nlohmann::json> shellEvents(const std::string& sessionID) {
        std::vector<nlohmann::json> out;
        for (const auto& e : host.events()) {
            // The name is tested first, because the payload of another event need not have a
            // session ID.
            if (e.name == "shell:data" && e.payload["sessionId"] == sessionID) out.push_back(e.payload);
        }
        return out;
    }

    std::string shellOutput(const std::string& sessionID) {
        std::string text;
        // Output may be split between events at any point, so a test should search the joined text
        // and not single events.
        for (const auto& e : shellEvents(sessionID)) text += e["data"].get<std::string>();
        return text;
    }

    std::vector<std::string> closingMessages(const std::string& sessionID) {
        std::vector<std::string> out;
        for (const auto& e : shellEvents(sessionID)) {
            // Collected in a list, so a test can also see whether a session was reported closed
            // more than once.
            if (e["closed"].get<bool>()) out.push_back(e["message"].get<std::string>());
        }
        return out;
    }

    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        // Qualified because this member hides the free function of the same name; without it the
        // call would mean the member itself.
        return testing::eventually(condition, limit, std::chrono::milliseconds(10));
    }
};

}  // namespace veltra::testing
