/*
 * Drives the registry with connections that have no client and compares the pointers it returns.
 * The first case registers twice under one cluster and then refuses, on a taken and on an empty
 * key. The second checks that whatever is handed back is no longer found.
 */
#include "app/connection_registry.hpp"

#include <gtest/gtest.h>

#include "remote/connection.hpp"

namespace veltra {
namespace {

// Connections without a client: never lost, and closing one does nothing.
std::shared_ptr<remote::RemoteConnection> unconnected() { return std::make_shared<remote::RemoteConnection>(nullptr); }

TEST(ConnectionRegistry, ReplaceHandsBackTheConnectionToCloseAndARefusalChangesNothing) {
    ConnectionRegistry registry;
    EXPECT_EQ(registry.get("a").error().message(), "请先连接集群");
    EXPECT_FALSE(registry.isConnected("a"));

    // Each registration hands back the one before it.
    std::shared_ptr<remote::RemoteConnection> before;
    for (int round = 0; round < 2; ++round) {
        const auto conn = unconnected();
        // In round 0 `before` is still null, matching a first registration; in round 1 it is the
        // connection of round 0.
        const auto registered = registry.replace("a", conn, [] { return true; });
        EXPECT_TRUE(registered.admitted) << round;
        EXPECT_EQ(registered.previous, before) << round;
        EXPECT_EQ(*registry.get("a"), conn) << round;
        EXPECT_TRUE(registry.isConnected("a")) << round;
        before = conn;
    }

    const auto refused = registry.replace("a", unconnected(), [] { return false; });
    EXPECT_FALSE(refused.admitted);
    // Null although "a" has a connection: a caller closes `previous`, so a refusal must not hand
    // out the one still in use.
    EXPECT_EQ(refused.previous, nullptr);
    EXPECT_EQ(*registry.get("a"), before);
    // Covers a key without an entry, where a refusal must not leave an empty one behind.
    EXPECT_EQ(registry.replace("b", unconnected(), [] { return false; }).admitted, false);
    EXPECT_FALSE(registry.isConnected("b"));
}

TEST(ConnectionRegistry, RemoveAndTakeAllUnregisterWhatTheyHandBack) {
    ConnectionRegistry registry;
    const auto a = unconnected();
    const auto b = unconnected();
    const auto c = unconnected();
    for (const auto& [id, conn] : {std::pair{"a", a}, std::pair{"b", b}, std::pair{"c", c}}) {
        registry.replace(id, conn, [] { return true; });
    }

    EXPECT_EQ(registry.remove("b"), b);
    EXPECT_EQ(registry.remove("b"), nullptr);
    EXPECT_EQ(registry.get("b").error().message(), "请先连接集群");
    EXPECT_EQ(*registry.get("a"), a);

    const auto all = registry.takeAll();
    // The order is fixed because the map is sorted by cluster ID; "b" was removed above.
    EXPECT_EQ(all, (std::vector{a, c}));
    EXPECT_TRUE(registry.takeAll().empty());
    EXPECT_FALSE(registry.isConnected("a"));
    EXPECT_FALSE(registry.isConnected("c"));
}

}  // namespace
}  // namespace veltra
