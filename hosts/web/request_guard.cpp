/*
 * Decides from header values alone whether a request is meant for this server and may use its API.
 * Host and Origin share one authority check, the origin after its scheme is taken off. The
 * functions keep no state; the caller supplies the port and token.
 */
#include "hosts/web/request_guard.hpp"

#include <cctype>
#include <string>

namespace veltra::web {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool isLoopbackAuthority(std::string_view authority, int port) {
    const std::string suffix = ":" + std::to_string(port);
    if (authority.size() <= suffix.size() || authority.substr(authority.size() - suffix.size()) != suffix) return false;
    std::string_view name = authority.substr(0, authority.size() - suffix.size());
    return name == "127.0.0.1" || equalsIgnoringCase(name, "localhost");
}

}  // namespace

bool isOwnHost(std::string_view host, int port) { return isLoopbackAuthority(host, port); }

bool isOwnOrigin(std::string_view origin, int port) {
    constexpr std::string_view scheme = "http://";
    return origin.substr(0, scheme.size()) == scheme && isLoopbackAuthority(origin.substr(scheme.size()), port);
}

bool bearerTokenMatches(std::string_view authorization, std::string_view token) {
    constexpr std::string_view scheme = "bearer ";
    if (token.empty() || authorization.size() < scheme.size() ||
        !equalsIgnoringCase(authorization.substr(0, scheme.size()), scheme)) {
        return false;
    }
    std::string_view given = authorization.substr(scheme.size());
    if (given.size() != token.size()) return false;  // the length is no secret: it is always 64
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        // A differing bit stays set in diff, and the loop runs to the end wherever the first
        // mismatch is, so timing does not reveal its position.
        diff = static_cast<unsigned char>(
            diff | (static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(token[i])));
    }
    return diff == 0;
}

}  // namespace veltra::web
