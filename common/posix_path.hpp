// Lexical POSIX path handling: remote paths are cleaned and compared
// byte-wise, never resolved locally.
#pragma once

#include <string>
#include <string_view>

namespace veltra::posixPath {

// Shortest equivalent path: collapses "//", removes "." elements and
// resolves ".." lexically; "" becomes ".", and ".." above "/" stays at "/".
std::string clean(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; "" when all are empty.
std::string join(std::string_view a, std::string_view b);

// The last element ("/" for the root, "." for an empty path).
std::string base(std::string_view path);

// Everything but the last element, cleaned.
std::string dir(std::string_view path);

bool isAbsolute(std::string_view path);

}  // namespace veltra::posixPath
