/*
 * Checks with bare shell objects that taking a cluster's shells removes exactly those and hands
 * them back, and that removed or taken sessions are no longer found.
 */
#include "app/shell_registry.hpp"

#include <gtest/gtest.h>

#include "remote/shell_session.hpp"

namespace veltra {
namespace {

// The registry reads only a shell's IDs: no remote session behind it.
std::shared_ptr<remote::ShellSession> shellOf(const std::string& id, const std::string& clusterID) {
    return std::make_shared<remote::ShellSession>(id, clusterID, nullptr);
}

std::vector<std::string> idsOf(const std::vector<std::shared_ptr<remote::ShellSession>>& shells) {
    std::vector<std::string> ids;
    for (const auto& s : shells) ids.push_back(s->ID);
    return ids;
}

TEST(ShellRegistry, TakesTheShellsOfOneClusterAndLeavesTheOthers) {
    ShellRegistry registry;
    registry.put(shellOf("s1", "a"));
    registry.put(shellOf("s2", "b"));
    registry.put(shellOf("s3", "a"));
    // "ab" begins with "a", so this shell would be taken too if cluster IDs were compared by
    // prefix.
    registry.put(shellOf("s4", "ab"));

    // The order is certain because the map is sorted by session ID.
    EXPECT_EQ(idsOf(registry.takeForCluster("a")), (std::vector<std::string>{"s1", "s3"}));
    EXPECT_EQ(registry.get("s1").error().message(), "终端会话不存在");
    EXPECT_EQ(registry.get("s3").error().message(), "终端会话不存在");
    EXPECT_EQ((*registry.get("s2"))->ClusterID, "b");
    EXPECT_TRUE(registry.takeForCluster("a").empty());

    registry.remove("s2");
    // Must pass without any effect: s4 is still there for takeAll below.
    registry.remove("no-such-session");
    EXPECT_EQ(registry.get("s2").error().message(), "终端会话不存在");
    EXPECT_EQ(idsOf(registry.takeAll()), (std::vector<std::string>{"s4"}));
    EXPECT_TRUE(registry.takeAll().empty());
}

}  // namespace
}  // namespace veltra
