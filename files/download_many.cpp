/*
 * Downloads a set of remote files and folders over one SFTP client. The remote tree is listed
 * first and then gone through entry by entry: folders are made, existing files are put to the
 * user, and the rest goes to downloadOneFile. ManyTransfer collects the result of each entry. Once
 * the client is open, the ways out pass through the local helper ending, which closes it before
 * the final result is sent.
 */
#include "files/download_many.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "files/download.hpp"
#include "files/many_transfer.hpp"
#include "files/restricted_sftp.hpp"

namespace veltra::files {
namespace {

constexpr const char* kFolderInTheWay = "本地已有同名文件，无法创建文件夹";
constexpr const char* kFileInTheWay = "本地已有同名文件夹，无法保存文件";
constexpr const char* kSkippedByUser = "本地文件已存在，已跳过";

// An empty text when the folder is there now, else why not.
std::string makeLocalFolder(const std::string& path) {
    // Trying mkdir first leaves no gap between a check and the creation. errno is saved because
    // stat may overwrite it, and stat follows links, so a link to a folder counts as a folder.
    if (::mkdir(path.c_str(), 0755) == 0) return "";
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? "" : kFolderInTheWay;
    return localFileError("创建本地文件夹失败", error).message();
}

std::string transferName(const DownloadManyRequest& request) {
    std::vector<std::string> names;
    for (const RemoteRoot& root : request.roots) names.push_back(utf8::toValid(root.name));
    return manyFileName(names);
}

}  // namespace

TransferEvents downloadManyEvents(const TransferRun& run, const DownloadManyRequest& request) {
    return waitingManyEvents(run, "download", transferName(request));
}

void downloadMany(const TransferRun& run, TransferConflicts& conflicts, const DownloadManyRequest& request) {
    ManyTransfer many(run, "download", transferName(request), "下载");
    many.events().emitTransfer(0, 0, "running", "正在列出要下载的文件");

    auto sftp = openRestrictedSFTP(*run.connection, run.requestLimit);
    if (!sftp) return many.finish(sftp.error());
    const std::shared_ptr<remote::SFTPClient> client = std::move(sftp->client);
    run.task->setCloser([client] { client->close(); });
    const std::stop_token token = run.task->stopToken();
    auto ending = [&](const std::optional<Error>& fatal) {
        client->close();
        many.finish(fatal);
    };

    auto tree = walkRemoteTree(*client, sftp->home, request.roots, token);
    if (!tree) return ending(tree.error());
    many.planned(std::move(tree).value());
    many.events().emitTransfer(0, 0, "running", "正在下载");

    ConflictChoices choices(conflicts, run.task);
    for (const TreeEntry& entry : many.tree().entries) {
        if (token.stop_requested()) break;
        // Relies on a folder's entry coming before the entries inside it, since a folder is
        // blocked only when the loop reaches it.
        if (many.underBlocked(entry)) continue;
        const std::string localPath = request.localDir + "/" + entry.relative;
        if (entry.isDir) {
            if (std::string why = makeLocalFolder(localPath); !why.empty()) many.block(entry, why);
            continue;
        }
        many.beginFile(entry);
        struct stat existing {};
        // lstat does not follow links, so a link at this path, even a dangling one, counts as an
        // existing file and is asked about. That matches the later rename, which replaces the link
        // and not its target.
        if (::lstat(localPath.c_str(), &existing) == 0) {
            if (S_ISDIR(existing.st_mode)) {
                many.skip(entry, kFileInTheWay);
                continue;
            }
            auto replace =
                choices.replaces({run.task->id(), run.task->clusterID(), utf8::toValid(entry.relative), entry.size,
                                  entry.modifiedAt, static_cast<std::int64_t>(existing.st_size), existing.st_mtime});
            // An error here ends the whole transfer, while a plain "no" skips just this file.
            if (!replace) return ending(replace.error());
            if (!*replace) {
                many.skip(entry, kSkippedByUser);
                continue;
            }
        }
        // downloadOneFile closes the shared client after a time-out, so the loop must not go on
        // blindly: a false from ended stops it.
        if (!many.ended(entry, downloadOneFile(run, *client, many.events(), entry.source, localPath))) break;
    }
    ending(std::nullopt);
}

}  // namespace veltra::files
