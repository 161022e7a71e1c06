/*
 * Turns errno values into Error values in two styles: one keeps the system's own wording behind an
 * operation and a path, the other explains common failures in the user's language. Both also
 * choose a kind, so callers can react without reading the message.
 */
#include "common/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace veltra {

Error osError(const std::string& op, const std::string& path, int err) {
    // Only these three codes get a kind of their own; a read-only file system, for one, stays
    // Generic here but is PermissionDenied in localFileError.
    const ErrorKind kind = err == ENOENT                   ? ErrorKind::NotFound
                           : err == EACCES || err == EPERM ? ErrorKind::PermissionDenied
                                                           : ErrorKind::Generic;
    return Error(op + " " + path + ": " + std::strerror(err), kind);
}

Error localFileError(std::string_view doing, int errorNumber) {
    std::string why;
    ErrorKind kind = ErrorKind::Generic;
    switch (errorNumber) {
        case ENOENT:
            why = "文件或目录不存在";
            kind = ErrorKind::NotFound;
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            why = "没有权限";
            kind = ErrorKind::PermissionDenied;
            break;
        case ENOSPC:
        case EDQUOT: why = "磁盘空间不足"; break;
        case EISDIR: why = "这是一个文件夹"; break;
        // Counts as NotFound because nothing can exist below a path component that is not a
        // directory.
        case ENOTDIR:
            why = "路径中有一段不是文件夹";
            kind = ErrorKind::NotFound;
            break;
        case ENAMETOOLONG:
            why = "文件名太长";
            kind = ErrorKind::InvalidArgument;
            break;
        case ELOOP: why = "符号链接层数过多或形成了循环"; break;
        case EIO: why = "读写磁盘时出错"; break;
        // Keeps the number and the system's text, so a failure without a phrase of its own can
        // still be identified.
        default: why = "系统错误 " + std::to_string(errorNumber) + " (" + std::strerror(errorNumber) + ")";
    }
    return Error(std::string(doing) + ": " + why, kind);
}

}  // namespace veltra
