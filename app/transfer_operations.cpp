// Starting and cancelling transfers: every check and dialog comes before the
// transfer is registered; the bodies then run on threads of their own and
// report through "transfer:progress" events.
#include <sys/stat.h>

#include <cerrno>

#include "app/app.hpp"
#include "common/file_names.hpp"
#include "common/posix_path.hpp"
#include "common/utf8.hpp"
#include "files/download.hpp"
#include "files/download_many.hpp"
#include "files/exact_path.hpp"
#include "files/file_digest.hpp"
#include "files/local_file.hpp"
#include "files/restricted_sftp.hpp"
#include "files/scp_protocol.hpp"
#include "files/scp_upload.hpp"
#include "files/upload_many.hpp"
#include "remote/connection.hpp"

namespace veltra {
namespace {

// Serves both as the button's label and as the answer StartUpload compares with, so the two cannot
// drift apart.
constexpr const char* kReplace = "替换";

// A dialog's answer: the chosen path or button, "" when the user cancelled.
auto dialogAnswer(Host* host, auto show) -> decltype(show(*host)) {
    // A missing window is an error of its own; as an empty answer it would look like a cancelled
    // dialog.
    if (host == nullptr) return Error("窗口尚未就绪，无法打开对话框");
    return show(*host);
}

// The real path of the directory an upload goes into.
Result<std::string> uploadDirectory(files::RestrictedSFTP& sftp, const std::string& remoteDir) {
    // The path is resolved before the check, so the directory examined is the same one the caller
    // goes on to use.
    auto dir = files::resolveExistingPath(*sftp.client, sftp.home, remoteDir);
    if (!dir) return dir.error();
    auto info = sftp.client->stat(*dir);
    // A failed stat and a path that is no directory get the same answer.
    if (!info || !info->isDir()) return Error("上传目标不是目录", ErrorKind::InvalidArgument);
    return dir;
}

}  // namespace

files::TransferRun App::transferRun(const std::shared_ptr<TransferTask>& task,
                                    std::shared_ptr<remote::RemoteConnection> conn) {
    // The lambda keeps its own copies of the connection, the digest support and the stop token,
    // because it is used on the transfer's thread after the starting call has returned. It has to
    // be built before `conn` is moved into the result below.
    auto verify = [conn, support = digestSupport_.of(task->clusterID(), conn), limit = settings_.commandTimeout,
                   stop = task->stopToken()](const std::string& localPath, const std::string& remotePath,
                                             std::int64_t size, const std::function<void()>& started) {
        // The time limit is worked out from the file's size as well as the command timeout.
        return files::verifyCopy(*conn, *support, localPath, remotePath, files::digestLimit(limit, size), stop,
                                 started);
    };
    return {task,
            std::move(conn),
            [this](const files::TransferProgress& p) { emit(events::transferProgress, p); },
            settings_.commandTimeout,
            settings_.transferCancelWait,
            std::move(verify)};
}

Result<std::string> App::StartDownload(const std::string& clusterID, const std::string& remotePath) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    std::string resolved;
    std::int64_t size = 0;
    {
        // The block ends the SFTP session before the save dialog opens, so none is held while the
        // user decides. Only the resolved path and the size are carried out of it.
        auto sftp = files::openRestrictedSFTP(**conn, settings_.commandTimeout);
        if (!sftp) return sftp.error();
        auto path = files::resolveExistingPath(*sftp->client, sftp->home, remotePath);
        if (!path) return path.error();
        auto info = sftp->client->stat(*path);
        if (!info) return info.error();
        // Asked of the resolved path, so a link to a regular file can be downloaded.
        if (!info->isRegular()) return Error("第一版仅支持下载普通文件", ErrorKind::InvalidArgument);
        resolved = std::move(path).value();
        size = static_cast<std::int64_t>(info->size);
    }

    auto chosen = dialogAnswer(ctx_, [&](Host& host) {
        // A name that is not UTF-8 is offered as the listing shows it.
        return host.saveFile({"保存下载文件", utf8::toValid(posixPath::base(resolved)), true, false});
    });
    if (!chosen) return chosen.error();
    // Throughout these methods an empty ID with no error means that the user cancelled and no
    // transfer was registered.
    if (chosen->empty()) return std::string();
    // The user may have typed another name in the dialog, so the chosen one is measured, and in
    // bytes: 85 Chinese characters of 3 bytes each make 255 and fit, 86 make 258 and do not.
    if (!fileNames::fitsNameLimit(posixPath::base(*chosen))) {
        return Error("文件名过长：不能超过 255 个字节", ErrorKind::InvalidArgument);
    }

    const auto task = transfers_.newTransfer(clusterID);
    const files::TransferRun run = transferRun(task, *conn);
    // Everything is captured by value: the body runs on its own thread and may outlive this call
    // and its locals.
    transfers_.start(task, files::downloadEvents(run, resolved, size), [run, resolved, localPath = *chosen, size] {
        files::downloadFile(run, resolved, localPath, size);
    });
    return task->id();
}

Result<std::string> App::StartUpload(const std::string& clusterID, const std::string& remoteDir) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    auto chosen = dialogAnswer(ctx_, [](Host& host) { return host.openFile({"选择要上传的文件", true}); });
    if (!chosen) return chosen.error();
    if (chosen->empty()) return std::string();
    const std::string localPath = *chosen;

    struct stat local {};
    // stat follows links, so a link to a regular file is accepted and the size is that of the file
    // behind it.
    if (::stat(localPath.c_str(), &local) != 0) return localFileError("读取本地文件失败", errno);
    if (!S_ISREG(local.st_mode)) return Error("第一版仅支持上传普通文件", ErrorKind::InvalidArgument);
    const std::string fileName = posixPath::base(localPath);
    // Tested before anything remote is opened, since the name has to travel in the SCP header.
    if (!files::fitsSCPHeader(fileName)) {
        return Error("文件名包含 SCP 协议不支持的字符", ErrorKind::InvalidArgument);
    }

    // The empty strings are filled in as they become known: remoteDir and targetPath once the
    // directory is resolved, tempName once the transfer has an ID. The last field, replacedMode,
    // stays unset unless a file is replaced.
    files::UploadRequest request{localPath, "", "", "", static_cast<std::int64_t>(local.st_size), std::nullopt};
    {
        auto sftp = files::openRestrictedSFTP(**conn, settings_.commandTimeout);
        if (!sftp) return sftp.error();
        auto dir = uploadDirectory(*sftp, remoteDir);
        if (!dir) return dir.error();
        request.remoteDir = std::move(dir).value();
        request.targetPath = posixPath::join(request.remoteDir, fileName);
        if (auto existing = sftp->client->stat(request.targetPath)) {
            // A directory of the same name cannot be replaced, so the user is not even asked.
            if (existing->isDir()) return Error("同名目录已存在，无法上传", ErrorKind::AlreadyExists);
            auto answer = dialogAnswer(ctx_, [&](Host& host) {
                return host.question({"文件已存在", "“" + fileName + "”已经存在，是否替换？", kReplace});
            });
            if (!answer) return answer.error();
            // Only the replace button goes on; another button or a closed dialog ends the call as
            // cancelled.
            if (*answer != kReplace) return std::string();
            // Records the old file's mode, and by being set tells the upload that it replaces a
            // file.
            request.replacedMode = existing->mode();
        }
    }

    const auto task = transfers_.newTransfer(clusterID);
    // Named after the transfer's ID, so this has to follow newTransfer and come before the request
    // is copied into the events and the body.
    request.tempName = files::uploadTempName(task->id());
    const files::TransferRun run = transferRun(task, *conn);
    transfers_.start(task, files::uploadEvents(run, request), [run, request] { files::uploadFileSCP(run, request); });
    return task->id();
}

Result<std::string> App::StartDownloadMany(const std::string& clusterID,
                                           const std::optional<std::vector<std::string>>& remotePaths) {
    // Refused before the connection is looked up, since an empty choice is wrong with or without
    // one.
    if (!remotePaths || remotePaths->empty()) {
        return Error("请选择要下载的文件或文件夹", ErrorKind::InvalidArgument);
    }
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    files::DownloadManyRequest request;
    {
        auto sftp = files::openRestrictedSFTP(**conn, settings_.commandTimeout);
        if (!sftp) return sftp.error();
        // One path that cannot be resolved fails the whole call, before a folder is asked for.
        for (const std::string& requested : *remotePaths) {
            auto path = files::resolveExistingPath(*sftp->client, sftp->home, requested);
            if (!path) return path.error();
            // A chosen link keeps its own name below the chosen folder.
            const std::string name = posixPath::base(posixPath::clean(files::pathFromPage(requested).value()));
            // A link "/home/u/latest" to "/data/run7" is saved as "latest". A request for "." has
            // no name of its own, so the resolved directory gives it: "/home/u" becomes "u".
            request.roots.push_back({*path, name == "/" || name == "." ? posixPath::base(*path) : name});
        }
    }

    auto chosen = dialogAnswer(ctx_, [](Host& host) { return host.chooseFolder({"选择下载到的文件夹"}); });
    if (!chosen) return chosen.error();
    if (chosen->empty()) return std::string();
    request.localDir = *chosen;
    struct stat local {};
    // Checked here so that a missing or wrong target is reported by this call and not by a
    // transfer already under way.
    if (::stat(request.localDir.c_str(), &local) != 0) return localFileError("读取本地文件夹失败", errno);
    if (!S_ISDIR(local.st_mode)) return Error("下载目标不是文件夹", ErrorKind::InvalidArgument);

    const auto task = transfers_.newTransfer(clusterID);
    const files::TransferRun run = transferRun(task, *conn);
    // `this` is captured for conflicts_, through which AnswerTransferConflict hands the user's
    // answers to the running transfer.
    transfers_.start(task, files::downloadManyEvents(run, request),
                     [run, this, request] { files::downloadMany(run, conflicts_, request); });
    return task->id();
}

Result<std::string> App::StartUploadMany(const std::string& clusterID, const std::string& remoteDir,
                                         const std::optional<std::vector<std::string>>& localPaths) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    files::UploadManyRequest request;
    // Paths given by the page skip the dialog; a null or empty list opens it.
    if (localPaths && !localPaths->empty()) {
        request.localPaths = *localPaths;
    } else {
        auto chosen = dialogAnswer(ctx_, [](Host& host) { return host.openMany({"选择要上传的文件或文件夹", true}); });
        if (!chosen) return chosen.error();
        if (chosen->empty()) return std::string();
        request.localPaths = std::move(chosen).value();
    }
    for (const std::string& path : request.localPaths) {
        struct stat local {};
        // Only existence is required, because folders may be uploaded too. The first missing path
        // fails the whole call.
        if (::stat(path.c_str(), &local) != 0) return localFileError("读取本地文件失败", errno);
    }
    {
        // Opened after the dialog, so no SFTP session waits on the user.
        auto sftp = files::openRestrictedSFTP(**conn, settings_.commandTimeout);
        if (!sftp) return sftp.error();
        auto dir = uploadDirectory(*sftp, remoteDir);
        if (!dir) return dir.error();
        request.remoteDir = std::move(dir).value();
    }

    const auto task = transfers_.newTransfer(clusterID);
    const files::TransferRun run = transferRun(task, *conn);
    transfers_.start(task, files::uploadManyEvents(run, request),
                     [run, this, request] { files::uploadMany(run, conflicts_, request); });
    return task->id();
}

Status App::AnswerTransferConflict(const std::string& transferID, const std::string& answer) {
    return conflicts_.answer(transferID, answer);
}

void App::CancelTransfer(const std::string& transferID) { transfers_.cancelTransfer(transferID); }

}  // namespace veltra
