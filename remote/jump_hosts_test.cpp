#include "remote/jump_hosts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::remote {
namespace {

TEST(JumpHosts, ReadsProxyJumpFormAndRefusesMalformedHops) {
    EXPECT_TRUE(parseJumpHosts("").value().empty());
    EXPECT_EQ(parseJumpHosts("bastion").value(), (std::vector<JumpHop>{{"", "bastion", 22}}));
    EXPECT_EQ(parseJumpHosts("alice@gw.example.org:2201,10.0.0.7,bob@[fd00::1]:22,[::1]").value(),
              (std::vector<JumpHop>{
                  {"alice", "gw.example.org", 2201}, {"", "10.0.0.7", 22}, {"bob", "fd00::1", 22}, {"", "::1", 22}}));
    EXPECT_EQ(parseJumpHosts("a@b@gw").value(), (std::vector<JumpHop>{{"a@b", "gw", 22}}));
    for (const std::string bad : {",", "gw,", ",gw", "gw:", "gw:0", "gw:65536", "gw:22x", "@gw", "user@", "g w",
                                  "gw:22:33", "fd00::1", "[fd00::1", "[]:22", "[::1]x", "[::1]:", "gw\t"}) {
        SCOPED_TRACE(bad);
        const auto parsed = parseJumpHosts(bad);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().kind(), ErrorKind::InvalidArgument);
    }
}

}  // namespace
}  // namespace veltra::remote
