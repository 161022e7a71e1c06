// Addresses of the update host: parsing and the HTTPS-only rule.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace veltra::update {

struct ParsedURL {
    std::string text;    // the address without surrounding white space
    std::string scheme;  // lower case; empty when the text has none
    bool hasUserInfo = false;
    std::string host;  // host and optional port, as written
};

// Splits an address into its parts (RFC 3986). Fails for control
// characters, a missing scheme before ":", a bad percent escape or a port
// that is not a number.
Result<ParsedURL> parseURL(std::string_view text);

// Accepts only "https" addresses with a host and without user information.
Result<ParsedURL> validateHTTPSURL(std::string_view text);

}  // namespace veltra::update
