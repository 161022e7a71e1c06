/*
 * Resolves a log path against the home, reads the end of the file over SFTP and packs the outcome
 * into a JobLogFile. readRemoteJobLog checks the path as text, stats it, resolves links, checks
 * again, then opens and reads. A step that fails returns at once through withStatus or
 * jobLogFileError, so callers get a status and message instead of an Error. The toJSON functions
 * turn those results into objects.
 */
#include "jobs/job_logs.hpp"

#include "common/posix_path.hpp"
#include "common/utf8.hpp"
#include "files/home_paths.hpp"
#include "jobs/log_tail.hpp"

namespace veltra::jobs {
namespace {

// Lets readLogTail work on an SFTP file. It holds only a reference, so the opened file must
// outlive it.
class RemoteLogFile : public SeekableReader {
public:
    explicit RemoteLogFile(remote::SFTPFile& file) : file_(file) {}
    Status seek(std::uint64_t offset) override { return file_.seek(offset); }
    Result<std::size_t> read(char* buffer, std::size_t size) override { return file_.read(buffer, size); }

private:
    remote::SFTPFile& file_;
};

JobLogFile withStatus(std::string path, const char* status, std::string message) {
    return JobLogFile{std::move(path), status, std::move(message), ""};
}

}  // namespace

nlohmann::json toJSON(const JobLogFile& f) {
    return {{"path", f.Path}, {"status", f.Status}, {"message", f.Message}, {"content", f.Content}};
}

nlohmann::json toJSON(const JobLogResult& r) {
    return {
        {"available", r.Available}, {"message", r.Message}, {"stdout", toJSON(r.Stdout)}, {"stderr", toJSON(r.Stderr)}};
}

std::string jobLogPath(std::string_view recorded, std::string_view remoteDir, std::string_view jobID,
                       std::string_view suffix) {
    // A recorded path is passed on unchanged, even a relative one; readRemoteJobLog resolves it
    // later.
    if (!recorded.empty()) return std::string(recorded);
    return posixPath::join(remoteDir, "slurm-" + std::string(jobID) + std::string(suffix));
}

JobLogFile jobLogFileError(std::string path, const Error& error, std::string_view label) {
    const std::string l(label);
    if (error.is(ErrorKind::NotFound)) {
        return withStatus(std::move(path), "missing", l + "文件不存在，可能尚未生成，或已被用户/管理员删除。");
    }
    if (error.is(ErrorKind::PermissionDenied)) {
        return withStatus(std::move(path), "permission_denied", l + "文件存在，但当前 SSH 用户没有读取权限。");
    }
    return withStatus(std::move(path), "unavailable", "暂时无法读取" + l + "文件，请稍后重试。");
}

JobLogFile readRemoteJobLog(remote::SFTPClient& client, std::string_view home, std::string_view path, bool relative,
                            std::string_view label) {
    const std::string l(label);
    std::string requested = utf8::trimSpace(path);
    // With `relative` set, even a path that starts with a slash is joined to the home.
    if (relative || requested.empty() || !posixPath::isAbsolute(requested)) {
        requested = posixPath::join(home, requested);
    }
    requested = posixPath::clean(requested);
    // Cleaning comes first so that ".." parts are folded before the comparison. This check sees
    // only text and runs before any remote call.
    if (!files::isWithinHome(home, requested)) {
        return withStatus(requested, "unavailable", l + "路径不在用户目录中，客户端已阻止访问。");
    }
    auto info = client.stat(requested);
    if (!info) return jobLogFileError(requested, info.error(), label);
    if (!info->isRegular()) return withStatus(requested, "not_regular", l + "路径存在，但不是普通文件。");
    auto real = client.realPath(requested);
    if (!real) return jobLogFileError(requested, real.error(), label);
    std::string realPath = posixPath::clean(*real);
    // A link inside the home can lead out of it, so the resolved path must pass too, and it is the
    // one opened.
    if (!files::isWithinHome(home, realPath)) {
        return withStatus(requested, "unavailable", l + "文件指向用户目录之外，客户端已阻止访问。");
    }
    if (info->size == 0) return withStatus(realPath, "empty", l + "文件已经生成，但当前内容为空。");

    auto file = client.openRead(realPath);
    if (!file) return jobLogFileError(realPath, file.error(), label);
    RemoteLogFile reader(**file);
    auto tail = readLogTail(reader, info->size);
    if (!tail) return jobLogFileError(realPath, tail.error(), label);
    return JobLogFile{std::move(realPath), "available", tail->cut ? "日志内容较长，当前仅显示最后 300 行。" : "",
                      std::move(tail->text)};
}

}  // namespace veltra::jobs
