// Per-user directories and directory creation on the local file system.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/result.hpp"

namespace veltra {

// "$variable" when it is set (it must be absolute), else "$HOME/underHome":
// the XDG base directories, e.g. ("XDG_CACHE_HOME", ".cache").
Result<std::string> xdgDirectory(const char* variable, const char* underHome);

// Creates the directory and its missing parents with `mode`. A failure names
// the directory that could not be made and why, in the user's words.
Status makeDirectories(const std::string& path, mode_t mode);

}  // namespace veltra
