// An App with its own configuration directory, connected to the local test
// cluster as one of its users (through a relay when given its port).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app.hpp"
#include "remote/connection.hpp"
#include "remote/dial.hpp"
#include "tests/support/app_peer.hpp"
#include "tests/support/recording_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_cluster.hpp"

namespace veltra::testing {

class ConnectedApp {
public:
    explicit ConnectedApp(cluster::Account account = cluster::kUser1, AppSettings settings = {},
                          StoreOpener openStore = NewStore, int port = cluster::kMainPort)
        : xdg_("XDG_CONFIG_HOME", home_.path().string()),
          app_(settings, std::move(openStore)),
          account_(std::move(account)),
          port_(port) {
        app_.startup(host_);
        auto saved = app_.SaveCluster({"", "test cluster", cluster::kHost, port, account_.user, "", {}});
        EXPECT_TRUE(saved.ok());
        if (!saved.ok()) return;
        clusterID_ = saved->ID;
        auto first = app_.ConnectCluster({clusterID_, account_.password, false, ""});
        EXPECT_TRUE(first.ok() && first->NeedsTrust) << (first.ok() ? first->Message : first.error().message());
        if (!first.ok()) return;
        fingerprint_ = first->Fingerprint;
        auto confirmed = app_.ConnectCluster({clusterID_, account_.password, true, fingerprint_});
        EXPECT_TRUE(confirmed.ok() && confirmed->Success)
            << (confirmed.ok() ? confirmed->Message : confirmed.error().message());
    }
    ~ConnectedApp() { app_.shutdown(); }
    ConnectedApp(const ConnectedApp&) = delete;
    ConnectedApp& operator=(const ConnectedApp&) = delete;

    App& app() { return app_; }
    RecordingHost& host() { return host_; }
    const std::string& clusterID() const { return clusterID_; }

    // The connection the App holds for the cluster.
    Result<std::shared_ptr<remote::RemoteConnection>> appConnection() { return AppPeer::connection(app_, clusterID_); }
    // A connection of its own to the same server as the same user.
    Result<std::shared_ptr<remote::RemoteConnection>> dial() {
        remote::DialResult dialed =
            remote::DialCluster({cluster::kHost, port_, account_.user, account_.password, fingerprint_, false, "", {}});
        if (dialed.error) return *dialed.error;
        return std::move(dialed.connection);
    }

    // Runs a command line as the connected user, on the App's connection.
    std::string run(const std::string& command) {
        auto conn = appConnection();
        if (!conn) return "<" + conn.error().message() + ">";
        auto out = (*conn)->Run(command);
        return out ? *out : "<" + out.error().message() + ">";
    }

private:
    TempDir home_;
    ScopedEnv xdg_;
    RecordingHost host_;
    App app_;
    cluster::Account account_;
    int port_;
    std::string clusterID_;
    std::string fingerprint_;
};

}  // namespace veltra::testing
