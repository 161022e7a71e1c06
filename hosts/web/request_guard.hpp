// The checks every request to the loopback host passes: it must name this
// host (so a rebound DNS name cannot reach it), come from this origin, and
// carry the launch token for the API.
#pragma once

#include <string_view>

namespace veltra::web {

// "127.0.0.1:PORT" or "localhost:PORT".
bool isOwnHost(std::string_view host, int port);

// "http://127.0.0.1:PORT" or "http://localhost:PORT".
bool isOwnOrigin(std::string_view origin, int port);

// "Bearer TOKEN" with exactly the launch token, compared in constant time.
bool bearerTokenMatches(std::string_view authorization, std::string_view token);

}  // namespace veltra::web
