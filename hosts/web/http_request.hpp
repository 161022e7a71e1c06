// The requests the loopback host understands: HTTP/1.1 with a bounded head
// and a Content-Length body (no chunked request bodies).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace veltra::web {

struct HTTPRequest {
    std::string method;
    std::string target;  // as sent: path and optional query
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::size_t contentLength = 0;
    std::string body;

    // The value of a header sent once; nullopt when absent.
    std::optional<std::string_view> header(std::string_view lowerCaseName) const;
    // The target without its query.
    std::string_view path() const;
    bool keepAlive() const;
};

// Parses everything before the blank line that ends a request head. Fails
// with InvalidArgument for a malformed head, a repeated Host, Authorization,
// Origin or Content-Length header, or any Transfer-Encoding.
Result<HTTPRequest> parseRequestHead(std::string_view head);

}  // namespace veltra::web
