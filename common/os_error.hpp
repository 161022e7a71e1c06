// Errors of system calls on local files: with the platform's message, or in
// the user's words.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace veltra {

// "op path: strerror(err)"; ENOENT is NotFound, EACCES and EPERM are PermissionDenied.
Error osError(const std::string& op, const std::string& path, int err);

// The error for a failed local file call shown to users: what was being done
// and why, from errno ("doing: why").
Error localFileError(std::string_view doing, int errorNumber);

}  // namespace veltra
