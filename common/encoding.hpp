// Hexadecimal and standard base64 (RFC 4648, with padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltra {

// Two lower-case hexadecimal digits per byte.
std::string hexLower(std::string_view bytes);

// The bytes of an even number of hexadecimal digits of either case; none for anything else.
std::optional<std::string> decodeHex(std::string_view text);

std::string encodeBase64(std::string_view bytes);

// Strict standard base64: the alphabet A-Z a-z 0-9 + /, padded with "=" to a
// multiple of four characters, nothing else (no white space).
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace veltra
