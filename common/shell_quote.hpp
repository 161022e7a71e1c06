#pragma once

#include <string>
#include <string_view>

namespace veltra {

// One argument for a POSIX shell: the value in single quotes, each single
// quote inside written as '\'' (close, escaped quote, reopen).
std::string quoteShellWord(std::string_view value);

}  // namespace veltra
