// A connection of a test user straight from DialCluster (no App), to the
// main server or to a relay in front of it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "remote/dial.hpp"
#include "tests/support/test_cluster.hpp"

namespace veltra::testing {

inline std::shared_ptr<remote::RemoteConnection> dialTestUser(int port = cluster::kMainPort,
                                                              cluster::Account account = cluster::kUser1) {
    remote::sshConnectRequest req{cluster::kHost,
                                  port,
                                  account.user,
                                  account.password,
                                  cluster::opensshFingerprint(cluster::kMainPort),
                                  false,
                                  "",
                                  {}};
    remote::DialResult dialed = remote::DialCluster(req);
    EXPECT_FALSE(dialed.error.has_value()) << dialed.error->message();
    return dialed.connection;
}

}  // namespace veltra::testing
