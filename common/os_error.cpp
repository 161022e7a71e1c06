#include "common/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace veltra {

Error osError(const std::string& op, const std::string& path, int err) {
    const ErrorKind kind = err == ENOENT                   ? ErrorKind::NotFound
                           : err == EACCES || err == EPERM ? ErrorKind::PermissionDenied
                                                           : ErrorKind::Generic;
    return Error(op + " " + path + ": " + std::strerror(err), kind);
}

}  // namespace veltra
