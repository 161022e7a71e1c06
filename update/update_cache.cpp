/*
 * Works out where an update package is stored and checks that a stored file is the expected one.
 * cachedUpdatePath builds on updateCacheDirectory, so a failure to find the base directory comes
 * back through both. The check takes type, size and digest from one open descriptor, so all three
 * describe the same file.
 */
#include "update/update_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/ascii_text.hpp"
#include "common/local_dirs.hpp"
#include "common/os_error.hpp"
#include "common/posix_path.hpp"
#include "common/sha256.hpp"

namespace veltra::update {

Result<std::string> updateCacheDirectory(const UpdateSettings& settings) {
    if (!settings.cacheDirectory.empty()) return settings.cacheDirectory;
    Result<std::string> base = xdgDirectory("XDG_CACHE_HOME", ".cache");
    if (!base) return base.error();
    return posixPath::join(posixPath::join(*base, "Veltra"), "updates");
}

Result<std::string> cachedUpdatePath(const UpdateSettings& settings, const UpdateCheckResult& result) {
    Result<std::string> dir = updateCacheDirectory(settings);
    if (!dir) return dir.error();
    // Version code 12 on linux-x64 gives "Veltra-12-linux-x64.zip", so packages of different
    // versions do not share a name.
    return posixPath::join(*dir, "Veltra-" + std::to_string(result.VersionCode) + "-" + result.Platform + ".zip");
}

Status verifyDownloadedUpdate(const std::string& path, std::int64_t size, std::string_view sha256) {
    const Error sizeMismatch("缓存更新包大小不一致");
    // Not blocking on a pipe, not following a link: both are refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link.
        if (errno == ELOOP) return sizeMismatch;
        return osError("open", path, errno);
    }
    struct stat st {};
    Status result;
    if (::fstat(fd, &st) != 0) {
        result = osError("stat", path, errno);
    } else if (!S_ISREG(st.st_mode) || st.st_size != size) {
        // Decided before hashing, so a file of the wrong length is refused without being read.
        result = sizeMismatch;
    } else if (Result<std::string> digest = hashFileDescriptor(fd, path); !digest) {
        result = digest.error();
    } else if (*digest != asciiLower(sha256)) {
        result = Error("缓存更新包 SHA256 校验失败");
    }
    ::close(fd);
    return result;
}

}  // namespace veltra::update
