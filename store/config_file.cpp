#include "store/config_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/posix_path.hpp"

namespace veltra {
namespace {

// The limit as the messages give it: "64 MiB", or "1000 字节".
std::string sizeLimitText(std::size_t limit) {
    if (limit % (1024 * 1024) == 0) return std::to_string(limit / (1024 * 1024)) + " MiB";
    return std::to_string(limit) + " 字节";
}

Error refusedRead(const std::string& path, const std::string& why) {
    return Error("读取本地配置失败: " + path + ": " + why, ErrorKind::InvalidArgument);
}

// A failed read of the file, with the reason for the user and where it is.
Error readError(const std::string& path, int errorNumber) {
    return localFileError("读取本地配置失败: " + path, errorNumber);
}

// A write of the configuration that failed, with the reason for the user
// (a full disk, a read-only directory ...).
Error writeError(int errorNumber) { return localFileError("保存本地配置失败", errorNumber); }

}  // namespace

Result<std::optional<std::string>> readConfigFile(const std::string& path, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO or a device must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return readError(path, errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) return readError(path, errno);
    if (!S_ISREG(st.st_mode)) return refusedRead(path, "不是普通文件");
    if (static_cast<std::size_t>(st.st_size) > limit) return refusedRead(path, "超过 " + sizeLimitText(limit));

    // The size given by stat may be wrong (files of /proc say 0): read at
    // most one byte past the limit.
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return readError(path, errno);
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        if (bytes.size() > limit) return refusedRead(path, "超过 " + sizeLimitText(limit));
    }
    return std::optional<std::string>(std::move(bytes));
}

Status checkConfigSize(const std::string& path, const std::string& bytes, std::size_t limit) {
    if (bytes.size() <= limit) return {};
    return Error("保存本地配置失败: 保存后的配置文件将超过 " + sizeLimitText(limit) + " 的上限，未保存；" + path +
                     " 保持原样",
                 ErrorKind::InvalidArgument);
}

std::string temporaryPathOf(const std::string& path) { return path + "." + std::to_string(::getpid()) + ".tmp"; }

Status writeFileSynced(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return writeError(errno);
    Status result;
    if (::fchmod(fd, 0600) != 0) result = writeError(errno);
    std::size_t done = 0;
    while (result.ok() && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = writeError(errno);
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    // Flushed before the rename, so that a crash after it cannot leave an empty file.
    if (result.ok() && ::fsync(fd) != 0) result = writeError(errno);
    if (::close(fd) != 0 && result.ok()) result = writeError(errno);
    return result;
}

Status renameDurably(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return writeError(errno);
    // Make the rename itself durable; a failure here does not undo it.
    const std::string dir = posixPath::dir(to);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return {};
}

Result<ConfigFileLock> ConfigFileLock::acquire(const std::string& path) {
    const std::string lockPath = path + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return localFileError("保存本地配置失败: " + lockPath, errno);
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        return localFileError("保存本地配置失败: " + lockPath, err);
    }
    return ConfigFileLock(fd);
}

ConfigFileLock::ConfigFileLock(ConfigFileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ConfigFileLock::~ConfigFileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace veltra
