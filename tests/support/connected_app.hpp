// An App with its own configuration directory, connected to the local test
// cluster as one of its users (through a relay when given its port).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app.hpp"
#include "remote/connection.hpp"
#include "tests/support/recording_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_cluster.hpp"

namespace veltra::testing {

class ConnectedApp {
public:
    explicit ConnectedApp(cluster::Account account = cluster::kUser1, AppSettings settings = {},
                          StoreOpener openStore = NewStore, int port = cluster::kMainPort)
        : xdg_("XDG_CONFIG_HOME", home_.path().string()), app_(settings, std::move(openStore)) {
        app_.startup(host_);
        auto saved = app_.SaveCluster({"", "test cluster", cluster::kHost, port, account.user, ""});
        EXPECT_TRUE(saved.ok());
        if (!saved.ok()) return;
        clusterID_ = saved->ID;
        auto first = app_.ConnectCluster({clusterID_, account.password, false, ""});
        EXPECT_TRUE(first.ok() && first->NeedsTrust) << (first.ok() ? first->Message : first.error().message());
        if (!first.ok()) return;
        auto confirmed = app_.ConnectCluster({clusterID_, account.password, true, first->Fingerprint});
        EXPECT_TRUE(confirmed.ok() && confirmed->Success)
            << (confirmed.ok() ? confirmed->Message : confirmed.error().message());
    }
    ~ConnectedApp() { app_.shutdown(); }
    ConnectedApp(const ConnectedApp&) = delete;
    ConnectedApp& operator=(const ConnectedApp&) = delete;

    App& app() { return app_; }
    RecordingHost& host() { return host_; }
    const std::string& clusterID() const { return clusterID_; }

    // Runs a command line as the connected user.
    std::string run(const std::string& command) {
        auto conn = app_.connection(clusterID_);
        if (!conn) return "<" + conn.error().message() + ">";
        auto out = (*conn)->Run(command);
        return out ? *out : "<" + out.error().message() + ">";
    }

private:
    TempDir home_;
    ScopedEnv xdg_;
    RecordingHost host_;
    App app_;
    std::string clusterID_;
};

}  // namespace veltra::testing
