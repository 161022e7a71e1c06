// Errors of system calls on local files, with the platform's message.
#pragma once

#include <string>

#include "common/error.hpp"

namespace veltra {

// "op path: strerror(err)"; ENOENT is NotFound, EACCES and EPERM are PermissionDenied.
Error osError(const std::string& op, const std::string& path, int err);

}  // namespace veltra
