// Confinement of remote paths to the user's home directory: the pure rules.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace veltra::files {

// True when the cleaned candidate is the home or lies below it.
bool isWithinHome(std::string_view home, std::string_view candidate);
bool isSameOrDescendant(std::string_view ancestor, std::string_view candidate);

// A clean absolute path strictly inside the home, relative requests taken
// from the home; no remote access. The request is the page's exact form of
// the path (files/exact_path.hpp).
Result<std::string> cleanManagedEntryPath(std::string_view home, std::string_view requested);

// The path relative to the home, "." for the home itself, or the cleaned
// path unchanged when it lies elsewhere.
std::string homeRelativePath(std::string_view home, std::string_view path);

}  // namespace veltra::files
