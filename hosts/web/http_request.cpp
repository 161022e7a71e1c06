/*
 * Turns the text of a request head into an HTTPRequest or an InvalidArgument error.
 * parseRequestHead first splits and checks the request line, then takes header lines off the rest
 * one by one, storing their names in lower case so that header() can compare them directly. Checks
 * that need the whole header list come last and settle the body length. The body itself stays
 * empty for the caller to fill.
 */
#include "hosts/web/http_request.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace veltra::web {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string lowerCase(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Returns a view into the argument. Other control characters are kept, so that the caller's check
// still sees them.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A space is not in the set, so a header name with one inside or before the colon, as in "Host :
// x", is refused.
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) ||
               std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

Error malformed(std::string what) { return Error("malformed request: " + std::move(what), ErrorKind::InvalidArgument); }

}  // namespace

// Finds only names given in lower case. The view points into `headers` and lasts as long as that
// string; for a repeated name the first value wins.
std::optional<std::string_view> HTTPRequest::header(std::string_view lowerCaseName) const {
    for (const auto& [name, value] : headers) {
        if (name == lowerCaseName) return std::string_view(value);
    }
    return std::nullopt;
}

std::string_view HTTPRequest::path() const {
    std::string_view t = target;
    // Without a '?' find gives npos and the whole target is returned; "/a?x=1" gives "/a".
    return t.substr(0, t.find('?'));
}

bool HTTPRequest::keepAlive() const {
    auto connection = header("connection");
    std::string value = connection ? lowerCase(*connection) : "";
    // HTTP/1.0 closes unless asked to stay open; HTTP/1.1 stays open unless asked to close. The
    // word may stand anywhere in the value, so a list of options works too.
    if (version == "HTTP/1.0") return value.find("keep-alive") != std::string::npos;
    return value.find("close") == std::string::npos;
}

Result<HTTPRequest> parseRequestHead(std::string_view head) {
    HTTPRequest req;
    std::size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);

    std::size_t sp1 = requestLine.find(' ');
    // With no first space npos is passed on; npos + 1 would wrap to 0 and search from the start.
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    // Exactly two spaces are allowed, so "GET  / HTTP/1.1" with its three is refused.
    if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) {
        return malformed("bad request line");
    }
    req.method = std::string(requestLine.substr(0, sp1));
    req.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
    req.version = std::string(requestLine.substr(sp2 + 1));
    if (!isToken(req.method)) return malformed("bad method");
    if (req.target.empty() || req.target.front() != '/' ||
        std::any_of(req.target.begin(), req.target.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
        return malformed("bad target");
    }
    if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") return malformed("unsupported version");

    while (!rest.empty()) {
        std::size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        // The last line has no CRLF, as the caller cuts the head before the blank line; `rest`
        // then becomes empty and ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return malformed("bad header line");
        // Only the first colon separates: "X-Custom: a:b" has the value "a:b".
        std::string_view value = trim(line.substr(colon + 1));
        if (std::any_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 && c != '\t'; })) {
            return malformed("control character in a header");
        }
        req.headers.emplace_back(lowerCase(line.substr(0, colon)), std::string(value));
    }

    // Names are already in lower case, so "Authorization" and "authorization" count as two. Two
    // Content-Length headers are refused even when they agree.
    for (std::string_view single : {"host", "authorization", "origin", "content-length"}) {
        auto n =
            std::count_if(req.headers.begin(), req.headers.end(), [&](const auto& h) { return h.first == single; });
        if (n > 1) return malformed("repeated " + std::string(single) + " header");
    }
    if (req.header("transfer-encoding")) return malformed("transfer-encoding is not supported");
    if (auto length = req.header("content-length")) {
        const char* first = length->data();
        const char* last = first + length->size();
        // For an unsigned type from_chars takes no minus sign, so "-1" fails; "1x" stops before
        // `last`, and a number too large for size_t sets `ec`.
        auto [ptr, ec] = std::from_chars(first, last, req.contentLength);
        if (length->empty() || ec != std::errc() || ptr != last) return malformed("bad content-length");
    }
    return req;
}

}  // namespace veltra::web
