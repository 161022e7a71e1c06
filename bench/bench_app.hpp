// What the benchmarks of the application share besides their rows: an App
// connected to the test cluster as the bench user, and a connection of the
// bench user's own, straight to the server, for setting up and clearing away.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "bench/bench_rows.hpp"
#include "remote/connection.hpp"
#include "remote/dial.hpp"
#include "tests/support/recording_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace veltra::bench {

// An App with a configuration directory of its own, started on a recording
// host and connected to the test cluster as the bench user on `port`
// (trusting the main sshd's key). `clusterID` is empty (and the failure told
// on standard error) when the connection failed.
class BenchApp {
public:
    explicit BenchApp(int port) : xdg_("XDG_CONFIG_HOME", config_.path().string()) {
        namespace cluster = testing::cluster;
        app_.startup(host_);
        auto saved = app_.SaveCluster({"", "bench", cluster::kHost, port, benchUser().user, ""});
        auto connected = saved ? app_.ConnectCluster({saved->ID, benchUser().password, true,
                                                      cluster::opensshFingerprint(cluster::kMainPort)})
                               : Result<ConnectResult>(saved.error());
        if (!connected || !connected->Success) {
            std::fprintf(stderr, "connect failed: %s\n",
                         connected ? connected->Message.c_str() : connected.error().message().c_str());
            return;
        }
        clusterID_ = saved->ID;
    }
    ~BenchApp() { app_.shutdown(); }
    BenchApp(const BenchApp&) = delete;
    BenchApp& operator=(const BenchApp&) = delete;

    App& app() { return app_; }
    testing::RecordingHost& host() { return host_; }
    const std::string& clusterID() const { return clusterID_; }

private:
    testing::TempDir config_;
    testing::ScopedEnv xdg_;
    testing::RecordingHost host_;
    App app_;
    std::string clusterID_;
};

// A connection of the bench user's own, straight to the main sshd; null
// (told on standard error) when dialing failed.
inline std::shared_ptr<remote::RemoteConnection> dialSetUpConnection() {
    namespace cluster = testing::cluster;
    remote::DialResult dialed =
        remote::DialCluster({cluster::kHost, cluster::kMainPort, benchUser().user, benchUser().password,
                             cluster::opensshFingerprint(cluster::kMainPort), false, ""});
    if (dialed.error) {
        std::fprintf(stderr, "connect failed: %s\n", dialed.error->message().c_str());
        return nullptr;
    }
    return std::move(dialed.connection);
}

}  // namespace veltra::bench
