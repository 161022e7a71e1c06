/*
 * Feeds parseRequestHead whole heads as string literals, without the blank line that ends a head
 * on the wire. One test reads an accepted request field by field, one covers keepAlive(), and one
 * lists heads that must fail with InvalidArgument.
 */
#include "hosts/web/http_request.hpp"

#include <gtest/gtest.h>

namespace veltra::web {
namespace {

TEST(ParseRequestHead, ReadsRequestLineHeadersAndLength) {
    // The token has extra spaces on both sides that must be trimmed, X-Custom has a second colon
    // that must stay in the value, and the query must not show up in path().
    auto req = parseRequestHead(
        "POST /api/call/ListClusters?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 2\r\n"
        "Authorization:   Bearer abc  \r\nX-Custom: a:b");
    ASSERT_TRUE(req.ok()) << req.error().message();
    EXPECT_EQ(req->method, "POST");
    EXPECT_EQ(req->path(), "/api/call/ListClusters");
    EXPECT_EQ(req->contentLength, 2u);
    EXPECT_EQ(req->header("authorization"), "Bearer abc");
    EXPECT_EQ(req->header("x-custom"), "a:b");
    EXPECT_EQ(req->header("origin"), std::nullopt);
    EXPECT_TRUE(req->keepAlive());
}

TEST(ParseRequestHead, KeepAliveFollowsVersionAndConnectionHeader) {
    struct Case {
        const char* head;
        // Each version appears once with its default and once with a Connection header that
        // reverses it; "Close" with a capital shows that case does not matter.
        bool keepAlive;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: h", true},
        {"GET / HTTP/1.1\r\nConnection: Close", false},
        {"GET / HTTP/1.0\r\nHost: h", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive", true},
    };
    for (const auto& c : cases) {
        auto req = parseRequestHead(c.head);
        ASSERT_TRUE(req.ok()) << c.head;
        EXPECT_EQ(req->keepAlive(), c.keepAlive) << c.head;
    }
}

TEST(ParseRequestHead, RefusesMalformedAndAmbiguousHeads) {
    // Each head breaks one rule or more. The equal Content-Length pair is refused for the
    // repetition alone. The last entry writes its control character in octal because a hex escape
    // would take the following 'b' as another digit.
    const char* bad[] = {
        "GET /\r\nHost: h",                                        // no version
        "GET  / HTTP/1.1",                                         // empty target
        "GET http://evil/ HTTP/1.1",                               // absolute form
        "GET /a\rb HTTP/1.1",                                      // bare CR in the target (found by fuzzing)
        "GET /a\tb\x7F HTTP/1.1",                                  // other control characters
        "GET / HTTP/2.0",                                          // unsupported version
        "G(T / HTTP/1.1",                                          // bad method
        "GET / HTTP/1.1\r\nno colon here",                         // header without colon
        "GET / HTTP/1.1\r\nBad Name: x",                           // space in a header name
        "GET / HTTP/1.1\r\nHost: a\r\nHost: b",                    // two hosts
        "GET / HTTP/1.1\r\nAuthorization: a\r\nauthorization: b",  // two tokens
        "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1",
        "POST / HTTP/1.1\r\nContent-Length: -1",
        "POST / HTTP/1.1\r\nContent-Length: 1x",
        "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked",
        "GET / HTTP/1.1\r\nX: a\001b",
    };
    for (const char* head : bad) {
        auto req = parseRequestHead(head);
        ASSERT_FALSE(req.ok()) << head;
        // The kind is checked as well, since a plain failure would not tell a malformed request
        // from other errors.
        EXPECT_TRUE(req.error().is(ErrorKind::InvalidArgument)) << head;
    }
}

}  // namespace
}  // namespace veltra::web
