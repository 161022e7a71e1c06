#include "files/download.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/posix_path.hpp"
#include "files/local_file.hpp"
#include "files/restricted_sftp.hpp"

namespace veltra::files {
namespace {

// Removes the temporary file on every way out; nothing is left after the rename.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TempFileGuard() { ::unlink(path_.c_str()); }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

private:
    const std::string path_;
};

}  // namespace

std::string downloadTempPath(const std::string& localPath, const std::string& transferID) {
    return localPath + ".corvane-part-" + transferID;
}

void downloadFile(const TransferRun& run, const std::string& remotePath, const std::string& localPath,
                  std::int64_t size) {
    const TransferEvents events(run.task, run.sink, "download", posixPath::base(remotePath), size);
    events.emitTransfer(0, 0, "running", "正在下载");
    const std::string tempPath = downloadTempPath(localPath, run.task->id());
    const TempFileGuard removeTemp(tempPath);
    auto fail = [&](std::int64_t copied, double speed, const Error& error) {
        events.finishTransfer(copied, speed, "failed", error.message());
    };

    auto sftp = openRestrictedSFTP(*run.connection, run.requestLimit);
    if (!sftp) return fail(0, 0, sftp.error());
    // Closing the client ends a read that waits for the server; the file
    // itself is used by this thread alone.
    const std::shared_ptr<remote::SFTPClient> client = std::move(sftp->client);
    auto remoteFile = client->openRead(remotePath);
    if (!remoteFile) {
        client->close();
        return fail(0, 0, remoteFile.error());
    }
    run.task->setCloser([client] { client->close(); });
    auto closeRemote = [&] {
        (void)(*remoteFile)->close();
        client->close();
    };

    auto local = LocalFile::create(tempPath, 0600);
    if (!local) {
        closeRemote();
        return fail(0, 0, local.error());
    }
    const CopyResult copy = copyWithProgress(
        run.task->stopToken(), events,
        [&](const char* data, std::size_t n) { return local->write(data, n); },
        [&](char* buffer, std::size_t n) { return (*remoteFile)->read(buffer, n); });
    std::optional<Error> failure = copy.error;
    if (!failure) {
        // The data reaches the disk before the file takes the chosen name.
        if (Status synced = local->sync(); !synced) failure = synced.error();
    }
    if (Status closed = local->close(); !closed && !failure) failure = closed.error();

    if (run.task->stopToken().stop_requested()) {
        events.finishTransfer(copy.copied, copy.bytesPerSec, "cancelled", "下载已取消，临时文件已清理");
    } else if (failure) {
        fail(copy.copied, copy.bytesPerSec, *failure);
    } else if (::chmod(tempPath.c_str(), 0644) != 0) {
        fail(copy.copied, copy.bytesPerSec, localFileError("设置本地文件权限失败", errno));
    } else if (std::rename(tempPath.c_str(), localPath.c_str()) != 0) {
        fail(copy.copied, copy.bytesPerSec, localFileError("保存下载文件失败", errno));
    } else {
        events.finishTransfer(size, copy.bytesPerSec, "completed", "下载完成");
    }
    closeRemote();
}

}  // namespace veltra::files
