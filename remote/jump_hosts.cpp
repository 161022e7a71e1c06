/*
 * Cuts a ProxyJump list at its commas and takes each piece apart in a fixed order: scheme, user
 * name, then host and port. One bad piece fails the whole list, so a caller gets every hop or an
 * error. The parser leaves a hop's Trust at its default, and a port left out stays 0 until
 * hostAndPort() shows it as 22.
 */
#include "remote/jump_hosts.hpp"

#include <algorithm>
#include <cctype>

namespace veltra::remote {
namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) s.remove_suffix(1);
    return s;
}

// The length check keeps stoll from overflowing: "65536" passes it and fails the range, while
// "022" gives 22.
bool parsePort(std::string_view digits, std::int64_t& port) {
    if (digits.empty() || digits.size() > 5) return false;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    port = std::stoll(std::string(digits));
    return port >= 1 && port <= 65535;
}

// A ':' passes, since an IPv6 address arrives here without its brackets.
bool validHost(std::string_view host) {
    return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '@' || c == '/' || c == '[' || c == ']';
    });
}

Result<JumpHop> parseHop(std::string_view text) {
    const Error invalid("跳板机格式无效：应为 [用户名@]主机[:端口]，多个跳板机用英文逗号分隔",
                        ErrorKind::InvalidArgument);
    std::string_view rest = text;
    if (rest.starts_with("ssh://")) rest.remove_prefix(6);
    JumpHop hop;
    // The last '@' ends the user name, as OpenSSH reads it.
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        hop.Username = std::string(rest.substr(0, at));
        if (hop.Username.empty()) return invalid;
        // Cut off before the colons are counted, so that one in the user name is not taken for the
        // port's.
        rest.remove_prefix(at + 1);
    }
    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        // In "[::1]:2222" close is 4, so the host is the three characters from index 1 and `after`
        // is ":2222".
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return invalid;
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return invalid;
            port = after.substr(1);
            if (port.empty()) return invalid;
        }
    } else if (std::count(rest.begin(), rest.end(), ':') == 1) {
        const std::size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.empty()) return invalid;
    }
    // More than one ':' without brackets: an IPv6 address without a port.
    if (!validHost(host)) return invalid;
    hop.Host = std::string(host);
    if (!port.empty() && !parsePort(port, hop.Port)) return invalid;
    return hop;
}

}  // namespace

Result<std::vector<JumpHop>> parseJumpHosts(std::string_view text) {
    std::vector<JumpHop> hops;
    const std::string_view all = trimmed(text);
    // "none" counts only as the whole text; in "none,j1" it is a host name.
    if (all.empty() || all == "none") return hops;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = all.find(',', start);
        // After a trailing comma start equals all.size(), where substr still gives an empty view;
        // parseHop() refuses that for its empty host.
        auto hop = parseHop(trimmed(all.substr(start, comma == std::string_view::npos ? comma : comma - start)));
        if (!hop) return hop.error();
        hops.push_back(std::move(*hop));
        if (comma == std::string_view::npos) return hops;
        start = comma + 1;
    }
}

std::string hostAndPort(const std::string& host, std::int64_t port) {
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port == 0 ? 22 : port);
}

}  // namespace veltra::remote
