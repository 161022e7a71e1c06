#include "common/local_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "common/os_error.hpp"
#include "common/posix_path.hpp"

namespace veltra {

Result<std::string> xdgDirectory(const char* variable, const char* underHome) {
    const char* xdg = std::getenv(variable);
    if (xdg != nullptr && *xdg != '\0') {
        if (!posixPath::isAbsolute(xdg)) return Error(std::string("path in $") + variable + " is relative");
        return std::string(xdg);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return Error(std::string("neither $") + variable + " nor $HOME are defined");
    }
    return posixPath::join(home, underHome);
}

Status makeDirectories(const std::string& path, mode_t mode) {
    std::string current;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        current = path.substr(0, i);
        if (current.empty()) continue;
        if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) return osError("mkdir", current, errno);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return osError("stat", path, errno);
    if (!S_ISDIR(st.st_mode)) return Error("mkdir " + path + ": not a directory");
    return {};
}

}  // namespace veltra
