// File names measured in bytes: the limit a file system puts on one name, and
// the temporary names that sit beside a final name while it is written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltra::fileNames {

// The longest name one directory entry takes (NAME_MAX on Linux, and what
// OpenSSH's servers pass on): counted in bytes, not characters.
inline constexpr std::size_t kMaxNameBytes = 255;

bool fitsNameLimit(std::string_view name);

// `before` + `borrowed` + `after`, never longer than kMaxNameBytes: when it
// would be, `borrowed` (the part taken from another name) is cut short, at the
// start of a UTF-8 sequence; `before` and `after` (which carry what makes the
// name unique) are kept whole.
std::string temporaryName(std::string_view before, std::string_view borrowed, std::string_view after);

}  // namespace veltra::fileNames
