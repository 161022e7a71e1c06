/*
 * Finds the user's home, .ssh folder and login name, and reads a file whole. The folder is built
 * from the home, and an empty home gives an empty folder. Reading tells an absent file, which is a
 * normal empty result, from one that cannot be read, which is an error.
 */
#include "sshfiles/user_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "common/os_error.hpp"

namespace veltra::sshfiles {

std::string userHome() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry == nullptr ? nullptr : entry->pw_dir;
    }
    std::string dir = home == nullptr ? "" : home;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string userSSHDirectory() {
    const std::string home = userHome();
    // A home of "/" is dropped first, giving "/.ssh" and not "//.ssh".
    return home.empty() ? "" : (home == "/" ? "" : home) + "/.ssh";
}

std::string localUserName() {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name != nullptr) {
        return entry->pw_name;
    }
    const char* user = std::getenv("USER");
    return user == nullptr ? "" : user;
}

Result<std::optional<std::string>> readIfPresent(const std::string& path, std::string_view what) {
    const std::string doing = "读取 " + std::string(what) + " " + path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means a parent in the path is not a folder, so the file cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
        return localFileError(doing, errno);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // Kept before close(), which may overwrite errno.
            const int err = errno;
            ::close(fd);
            return localFileError(doing, err);
        }
    }
    ::close(fd);
    return std::optional<std::string>(std::move(text));
}

}  // namespace veltra::sshfiles
