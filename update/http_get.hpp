// HTTPS GET on libcurl with redirects followed by hand, so that the update
// rules apply at each hop, and with cancellation that aborts a pending
// request and a blocked read alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace veltra::update {

// The errors with which a request refuses a redirect.
struct RedirectMessages {
    std::string tooMany;   // at the fifth redirect
    std::string notHTTPS;  // to an address whose scheme is not https
};

struct HTTPGetRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string caFile;                // trusted certificate authorities; empty: the system's
    std::chrono::steady_clock::time_point deadline;
    RedirectMessages redirects;
};

struct HTTPResponseHead {
    long status = 0;
    std::int64_t contentLength = -1;  // -1 when the response declares none
};

enum class HTTPFailure {
    None,
    Request,  // no final response: transport, time-out, cancellation or a refused redirect
    Refused,  // a handler refused the head or a piece of the body; the error is its own
    Read,     // the body broke off after the head
};

struct HTTPOutcome {
    HTTPFailure failure = HTTPFailure::None;
    std::optional<Error> error;  // set unless failure is None
};

using HeadHandler = std::function<Status(const HTTPResponseHead&)>;
using BodyHandler = std::function<Status(std::string_view piece)>;

// Sends the GET and follows at most four redirects (301, 302, 303, 307,
// 308). `onHead` sees the final response's head before any of its body,
// `onData` each piece of the body as it arrives; an error from either ends
// the request at once. Errors of the request itself have the kinds Cancelled
// (the stop token) and Timeout (the deadline).
HTTPOutcome httpGet(const HTTPGetRequest& request, std::stop_token stop, const HeadHandler& onHead,
                    const BodyHandler& onData);

}  // namespace veltra::update
