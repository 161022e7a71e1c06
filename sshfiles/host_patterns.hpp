// OpenSSH's host patterns: `*` and `?` wildcards, and lists in which a
// pattern prefixed with `!` excludes the names it matches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltra::sshfiles {

// Whether the whole of `name` fits `pattern` (`*` any run, `?` one byte),
// ignoring the case of letters as OpenSSH does for host names.
bool matchesWildcard(std::string_view pattern, std::string_view name);

// True when a plain pattern of the list matches and no negated one does.
bool matchesPatternList(const std::vector<std::string>& patterns, std::string_view name);

// Whether the pattern is a plain name (no wildcard, no negation).
bool isPlainName(std::string_view pattern);

}  // namespace veltra::sshfiles
