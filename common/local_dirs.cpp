/*
 * Works out a per-user directory from the environment and creates directory paths step by step,
 * reporting failures as errors that name the variable or the path. The lookup only computes a path
 * and creates nothing.
 */
#include "common/local_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "common/os_error.hpp"
#include "common/posix_path.hpp"

namespace veltra {

Result<std::string> xdgDirectory(const char* variable, const char* underHome) {
    const char* xdg = std::getenv(variable);
    // A variable that is set but empty counts as unset.
    if (xdg != nullptr && *xdg != '\0') {
        if (!posixPath::isAbsolute(xdg)) {
            return Error(std::string("环境变量 ") + variable + " 应为绝对路径，而不是 " + xdg,
                         ErrorKind::InvalidArgument);
        }
        return std::string(xdg);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return Error(std::string("环境变量 ") + variable + " 和 HOME 都没有设置", ErrorKind::NotFound);
    }
    return posixPath::join(home, underHome);
}

Status makeDirectories(const std::string& path, mode_t mode) {
    std::string current;
    // Runs one step past the last character so that the final component is made too: "/a/b" makes
    // "/a", then "/a/b". The empty prefix before a leading "/" is skipped.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        current = path.substr(0, i);
        if (current.empty()) continue;
        if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) return localFileError(current, errno);
    }
    // EEXIST is also what mkdir gives for a plain file, so the end result is checked. stat follows
    // links, so a link to a directory passes.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return localFileError(path, errno);
    if (!S_ISDIR(st.st_mode)) return localFileError(path, ENOTDIR);
    return {};
}

}  // namespace veltra
