#include "update/package_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/ascii_text.hpp"
#include "common/local_dirs.hpp"
#include "common/os_error.hpp"
#include "common/posix_path.hpp"
#include "common/sha256.hpp"
#include "update/http_get.hpp"
#include "update/update_cache.hpp"

namespace veltra::update {
namespace {

using Clock = std::chrono::steady_clock;

// The temporary download file: closed and deleted unless it was renamed into place.
class TemporaryFile {
public:
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    Status create(const std::string& dir) {
        std::string pattern = posixPath::join(dir, "download-XXXXXX.tmp");
        fd_ = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
        if (fd_ < 0) return osError("create", pattern, errno);
        path_ = pattern;
        return {};
    }

    Status write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return osError("write", path_, errno);
            if (n == 0) return Error("write " + path_ + ": short write");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    Status sync() { return ::fsync(fd_) == 0 ? Status() : Status(osError("sync", path_, errno)); }

    Status close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? Status() : Status(osError("close", path_, errno));
    }

    // Replaces `target` by the file; afterwards the file is no longer deleted.
    Status renameTo(const std::string& target) {
        if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
            return Error::wrap("替换旧更新缓存失败: ", osError("remove", target, errno));
        }
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            return Error::wrap("保存更新包失败: ", osError("rename", path_, errno));
        }
        path_.clear();
        return {};
    }

private:
    int fd_ = -1;
    std::string path_;
};

UpdateProgress downloading(const UpdateCheckResult& result, std::int64_t transferred, Clock::time_point started) {
    const double seconds = std::max(0.001, std::chrono::duration<double>(Clock::now() - started).count());
    return UpdateProgress{result.Version,
                          transferred,
                          result.PackageSize,
                          static_cast<double>(transferred) / static_cast<double>(result.PackageSize) * 100.0,
                          static_cast<double>(transferred) / seconds,
                          "downloading",
                          "正在下载更新"};
}

}  // namespace

Result<std::string> downloadPackage(const UpdateSettings& settings, const UpdateCheckResult& result,
                                    std::stop_token stop, const ProgressSink& progress) {
    Result<std::string> dir = updateCacheDirectory(settings);
    if (!dir) return dir.error();
    if (Status made = makeDirectories(*dir, 0700); !made) return Error::wrap("创建更新缓存目录失败: ", made.error());
    TemporaryFile file;
    if (Status created = file.create(*dir); !created) return Error::wrap("创建更新临时文件失败: ", created.error());

    HTTPGetRequest request;
    request.url = result.PackageURL;
    request.headers = {"User-Agent: " + userAgent(settings)};
    request.caFile = settings.caFile;
    request.deadline = Clock::now() + settings.downloadTimeout;
    request.redirects = {"安装包重定向次数过多", "安装包禁止重定向到非 HTTPS 地址"};

    SHA256Hash hash;
    std::int64_t total = 0;
    Clock::time_point started;
    std::optional<Clock::time_point> lastEvent;
    const HTTPOutcome outcome = httpGet(
        request, stop,
        [&](const HTTPResponseHead& head) -> Status {
            if (head.status != 200) return Error("更新服务器返回 HTTP " + std::to_string(head.status));
            if (head.contentLength > 0 && head.contentLength != result.PackageSize) {
                return Error("服务器安装包大小与更新清单不一致");
            }
            started = Clock::now();
            return {};
        },
        [&](std::string_view piece) -> Status {
            total += static_cast<std::int64_t>(piece.size());
            if (total > result.PackageSize) return Error("下载数据超过更新清单声明大小");
            if (Status written = file.write(piece); !written) return Error::wrap("保存更新包失败: ", written.error());
            hash.add(piece);
            const auto now = Clock::now();
            if (!lastEvent || now - *lastEvent >= settings.progressInterval) {
                lastEvent = now;
                progress(downloading(result, total, started));
            }
            return {};
        });
    if (outcome.failure == HTTPFailure::Refused) return *outcome.error;
    if (outcome.failure != HTTPFailure::None) {
        if (outcome.error->kind() == ErrorKind::Cancelled) return *outcome.error;
        return Error::wrap("下载更新失败: ", *outcome.error);
    }
    progress(downloading(result, total, started));

    if (total != result.PackageSize) {
        return Error("安装包大小不一致：应为 " + std::to_string(result.PackageSize) + " 字节，实际为 " +
                     std::to_string(total) + " 字节");
    }
    if (hash.hexDigest() != asciiLower(result.SHA256)) return Error("安装包 SHA256 校验失败，文件可能损坏或被篡改");
    if (Status synced = file.sync(); !synced) return Error::wrap("写入更新包失败: ", synced.error());
    if (Status closed = file.close(); !closed) return closed.error();
    Result<std::string> target = cachedUpdatePath(settings, result);
    if (!target) return target.error();
    if (Status renamed = file.renameTo(*target); !renamed) return renamed.error();
    return *target;
}

}  // namespace veltra::update
