/*
 * Copies one remote file into a local temporary file, checks it and renames it into place.
 * downloadFile opens the SFTP client, passes it to downloadOneFile and turns the returned outcome
 * into the final event. downloadOneFile works on a client it is given, so one client can serve
 * several files. Once it has opened anything, its ways out go through the local helper end, which
 * cleans up; a plain return added there could leave the temporary file behind.
 */
#include "files/download.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/client_names.hpp"
#include "common/file_names.hpp"
#include "common/posix_path.hpp"
#include "files/local_file.hpp"
#include "files/restricted_sftp.hpp"

namespace veltra::files {

std::string downloadTempPath(const std::string& localPath, const std::string& transferID) {
    const std::size_t slash = localPath.rfind('/');
    // Without a slash the whole path is the name. For "/d/a.txt" the name starts at 3 and the
    // folder part "/d/" is kept, so the later rename stays within one folder, as rename cannot
    // cross file systems.
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::string after = std::string(clientNames::kDownloadPartPrefix) + transferID;
    const std::string_view name = std::string_view(localPath).substr(nameAt);
    return localPath.substr(0, nameAt) + fileNames::temporaryName("", name, after);
}

TransferEvents downloadEvents(const TransferRun& run, const std::string& remotePath, std::int64_t size) {
    return TransferEvents(run.task, run.sink, "download", posixPath::base(remotePath), size, remotePath);
}

FileOutcome downloadOneFile(const TransferRun& run, remote::SFTPClient& client, const TransferEvents& events,
                            const std::string& remotePath, const std::string& localPath) {
    const std::string tempPath = downloadTempPath(localPath, events.task().id());
    const std::stop_token token = events.task().stopToken();
    std::unique_ptr<remote::SFTPFile> remoteFile;
    bool created = false;
    std::optional<bool> verified;
    // Captures by reference, so it sees the state at the moment of the call: the temporary file is
    // unlinked only if created is set by then, and verified holds a value only if the check was
    // reached.
    auto end = [&](std::int64_t copied, double speed, std::string status, std::string message, bool timedOut) {
        if (timedOut) client.close();
        remoteFile.reset();
        if (created) ::unlink(tempPath.c_str());
        return FileOutcome{std::move(status), copied, speed, std::move(message), timedOut, verified};
    };
    auto fail = [&](std::int64_t copied, double speed, const Error& error) {
        return end(copied, speed, "failed", error.message(), error.is(ErrorKind::Timeout));
    };

    auto opened = client.openRead(remotePath);
    if (!opened) return fail(0, 0, opened.error());
    remoteFile = std::move(opened).value();

    // Made only after the remote file has opened, so a missing remote file leaves nothing local.
    // Mode 0600 keeps the unfinished data from other users.
    auto local = LocalFile::create(tempPath, 0600);
    if (!local) return fail(0, 0, local.error());
    created = true;
    const CopyResult copy = copyWithProgress(
        token, events, [&](const char* data, std::size_t n) { return local->write(data, n); },
        [&](char* buffer, std::size_t n) { return remoteFile->read(buffer, n); });
    // Holds the first error. The local file is closed even after a failed copy or sync, but an
    // error from closing counts only if nothing failed before.
    std::optional<Error> failure = copy.error;
    if (!failure) {
        // The data reaches the disk before the file takes the chosen name.
        if (Status synced = local->sync(); !synced) failure = synced.error();
    }
    if (Status closed = local->close(); !closed && !failure) failure = closed.error();
    if (!failure && !token.stop_requested()) {
        const Verification check = run.verified(events, copy, tempPath, remotePath);
        verified = check.verified;
        // Only a definite mismatch fails the download; an empty value means the check gave no
        // answer, and the file is still kept.
        if (verified == false) failure = Error(check.message + "，未保存下载文件");
    }

    // Tested before the failure, so an error that arrives together with a cancel is reported as
    // cancelled.
    if (token.stop_requested())
        return end(copy.copied, copy.bytesPerSec, "cancelled", "下载已取消，临时文件已清理", false);
    if (failure) return fail(copy.copied, copy.bytesPerSec, *failure);
    (void)remoteFile->close();
    // The mode is set under the temporary name, so the file never appears under the chosen name
    // with 0600. The rename then replaces an existing file in one step.
    if (::chmod(tempPath.c_str(), 0644) != 0) {
        return fail(copy.copied, copy.bytesPerSec, localFileError("设置本地文件权限失败", errno));
    }
    if (std::rename(tempPath.c_str(), localPath.c_str()) != 0) {
        return fail(copy.copied, copy.bytesPerSec, localFileError("保存下载文件失败", errno));
    }
    // Keeps end from unlinking the temporary path, which no longer belongs to this download.
    created = false;  // it has the chosen name now
    return end(copy.copied, copy.bytesPerSec, "completed", "下载完成", false);
}

void downloadFile(const TransferRun& run, const std::string& remotePath, const std::string& localPath,
                  std::int64_t size) {
    const TransferEvents events = downloadEvents(run, remotePath, size);
    events.emitTransfer(0, 0, "running", "正在下载");

    auto sftp = openRestrictedSFTP(*run.connection, run.requestLimit);
    if (!sftp) return events.finishTransfer(0, 0, "failed", sftp.error().message());
    // Closing the client ends a read that waits for the server; the file
    // itself is used by this thread alone.
    const std::shared_ptr<remote::SFTPClient> client = std::move(sftp->client);
    // The closer has its own shared pointer, so the client lives as long as the task may still
    // call it.
    run.task->setCloser([client] { client->close(); });
    // Everything this body opened is released before its final event: once
    // the page hears the end, no temporary file is left and the cluster's
    // channel is free.
    const FileOutcome outcome = downloadOneFile(run, *client, events, remotePath, localPath);
    client->close();
    // A completed download reports the size given at the start, whatever number of bytes was read;
    // other endings report what was copied.
    const std::int64_t copied = outcome.status == "completed" ? size : outcome.copied;
    events.finishTransfer(copied, outcome.bytesPerSec, outcome.status, outcome.message, outcome.verified);
}

}  // namespace veltra::files
