/*
 * Runs parseJumpHosts() over two tables, one of lists that must parse and one of texts that must
 * be refused, and checks hostAndPort() with three direct calls. The parsed hops are copied into a
 * small comparable struct, so that a whole list is compared at once.
 */
#include "remote/jump_hosts.hpp"

#include <gtest/gtest.h>

namespace veltra::remote {
namespace {

// Holds only what the text decides; Trust is left out because the parser does not set it.
struct Hop {
    std::string user, host;
    std::int64_t port;
    bool operator==(const Hop&) const = default;
};

TEST(JumpHosts, ParsesOpenSSHProxyJumpLists) {
    struct Case {
        std::string text;
        std::vector<Hop> hops;
    };
    // A port of 0 stands for one left out: the parser must not put in 22 itself.
    const std::vector<Case> cases = {
        {"", {}},
        {"  ", {}},
        {"none", {}},
        {"bastion", {{"", "bastion", 0}}},
        {"alice@bastion.example.org:2200", {{"alice", "bastion.example.org", 2200}}},
        {" a@j1:22 , j2 ", {{"a", "j1", 22}, {"", "j2", 0}}},
        {"j1,b@j2:2223,j3", {{"", "j1", 0}, {"b", "j2", 2223}, {"", "j3", 0}}},
        // the last '@' ends the user name
        {"first.last@corp@gw", {{"first.last@corp", "gw", 0}}},
        {"ssh://u@gw:2022", {{"u", "gw", 2022}}},
        {"[::1]:2222", {{"", "::1", 2222}}},
        {"u@[fe80::1]", {{"u", "fe80::1", 0}}},
        {"::1", {{"", "::1", 0}}},
        {"gw:65535", {{"", "gw", 65535}}},
        {"alice@gw.example.org:2201,10.0.0.7,bob@[fd00::1]:22,[::1]",
         {{"alice", "gw.example.org", 2201}, {"", "10.0.0.7", 0}, {"bob", "fd00::1", 22}, {"", "::1", 0}}},
    };
    for (const Case& c : cases) {
        auto parsed = parseJumpHosts(c.text);
        // ASSERT, not EXPECT: the loop below reads *parsed, which needs a success.
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message();
        std::vector<Hop> got;
        for (const JumpHop& h : *parsed) got.push_back({h.Username, h.Host, h.Port});
        EXPECT_EQ(got, c.hops) << c.text;
    }
}

TEST(JumpHosts, RefusesMalformedHops) {
    // Takes in both ends of the port range (0 and 65536), empty pieces around commas and broken
    // brackets; the last text shows that a good first hop does not save a bad second one.
    for (const std::string bad : {"gw:", "gw:0", "gw:65536", "gw:22x", "@gw", "u@", "j1,,j2", "j1,", ",", ",gw", "[::1",
                                  "[::1]x", "[::1]:", "[]:22", "g w", "gw/x", ":22", "ok, gw:99999"}) {
        auto parsed = parseJumpHosts(bad);
        ASSERT_FALSE(parsed.ok()) << bad;
        EXPECT_TRUE(parsed.error().is(ErrorKind::InvalidArgument)) << bad;
        EXPECT_EQ(parsed.error().message(), "跳板机格式无效：应为 [用户名@]主机[:端口]，多个跳板机用英文逗号分隔");
    }
}

TEST(JumpHosts, NamesAHopByHostAndPort) {
    EXPECT_EQ(hostAndPort("gw", 0), "gw:22");
    EXPECT_EQ(hostAndPort("127.0.0.1", 2222), "127.0.0.1:2222");
    EXPECT_EQ(hostAndPort("::1", 2222), "[::1]:2222");
}

}  // namespace
}  // namespace veltra::remote
