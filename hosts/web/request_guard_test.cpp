/*
 * Runs tables of header values through the host, origin and token checks, with near misses beside
 * the accepted forms. Each failure prints the value that caused it.
 */
#include "hosts/web/request_guard.hpp"

#include <gtest/gtest.h>

namespace veltra::web {
namespace {

TEST(RequestGuard, AcceptsOnlyThisLoopbackHostAndPort) {
    // The near misses change one part at a time: the port, a digit after it, the address, or a
    // name that merely starts with "localhost".
    struct Case {
        const char* host;
        bool own;
    } cases[] = {
        {"127.0.0.1:4567", true},
        {"localhost:4567", true},
        {"LocalHost:4567", true},
        {"127.0.0.1:4568", false},
        {"127.0.0.1", false},
        {"127.0.0.1:45670", false},
        {"evil.test:4567", false},
        {"127.0.0.2:4567", false},
        {"localhost.evil.test:4567", false},
        {"[::1]:4567", false},
        {"", false},
        {":4567", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isOwnHost(c.host, 4567), c.own) << c.host;
}

TEST(RequestGuard, AcceptsOnlyThisOrigin) {
    // Browsers send "null" for an opaque origin. The trailing slash fails because the port must
    // end the string.
    struct Case {
        const char* origin;
        bool own;
    } cases[] = {
        {"http://127.0.0.1:4567", true},   {"http://localhost:4567", true},
        {"https://127.0.0.1:4567", false}, {"http://127.0.0.1:80", false},
        {"http://evil.test:4567", false},  {"null", false},
        {"http://127.0.0.1:4567/", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isOwnOrigin(c.origin, 4567), c.own) << c.origin;
}

// The scheme may differ in case, the token may not differ at all: one wrong last character, one
// missing or one extra is refused.
TEST(RequestGuard, TokenMustMatchExactly) {
    const std::string token(64, 'a');
    struct Case {
        std::string authorization;
        bool match;
    } cases[] = {
        {"Bearer " + token, true},
        {"bearer " + token, true},
        {"Bearer " + std::string(63, 'a') + "b", false},
        {"Bearer " + std::string(63, 'a'), false},
        {"Bearer " + token + "a", false},
        {"Basic " + token, false},
        {token, false},
        {"Bearer ", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(bearerTokenMatches(c.authorization, token), c.match) << c.authorization;
    // An empty token matches nothing, even where the given one is empty too.
    EXPECT_FALSE(bearerTokenMatches("Bearer ", ""));
}

}  // namespace
}  // namespace veltra::web
