// The configuration file on disk: read whole within a size limit, written to
// a temporary file of the process's own and renamed into place, and guarded
// between processes by an advisory lock on a file beside it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/os_error.hpp"
#include "common/result.hpp"

namespace veltra {

// The largest configuration file that is read, and so the largest one that
// is written.
inline constexpr std::size_t kMaxConfigBytes = 64 * 1024 * 1024;

// The bytes of the file at `path` after following links; nullopt when there
// is none. Anything but a regular file, or one larger than `limit`, is refused
// with "读取本地配置失败: <path>: ..." without waiting for it (a FIFO or a
// device never blocks the read).
Result<std::optional<std::string>> readConfigFile(const std::string& path, std::size_t limit = kMaxConfigBytes);

// Refuses bytes for the file at `path` that the read would refuse for their size.
Status checkConfigSize(const std::string& path, const std::string& bytes, std::size_t limit = kMaxConfigBytes);

// "<path>.<pid>.tmp": the temporary file of this process's writes, in the
// same directory, so that two processes never write the same one.
std::string temporaryPathOf(const std::string& path);

// Writes the bytes to `path` (mode 0600) and flushes them to stable storage.
Status writeFileSynced(const std::string& path, const std::string& bytes);

// Renames `from` over `to` and makes the rename durable.
Status renameDurably(const std::string& from, const std::string& to);

// An exclusive advisory lock (flock) on "<path>.lock", held while the object
// lives. It excludes other processes and other open lock files of this one.
class ConfigFileLock {
public:
    static Result<ConfigFileLock> acquire(const std::string& path);
    ~ConfigFileLock();
    ConfigFileLock(ConfigFileLock&& other) noexcept;
    ConfigFileLock& operator=(ConfigFileLock&&) = delete;
    ConfigFileLock(const ConfigFileLock&) = delete;
    ConfigFileLock& operator=(const ConfigFileLock&) = delete;

private:
    explicit ConfigFileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace veltra
