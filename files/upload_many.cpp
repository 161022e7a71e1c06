/*
 * Lists the whole local tree first, then handles its entries in order: a folder is made or
 * resolved over SFTP, and a file is sent by SCP and checked against what stands at its target.
 * Each folder records its real remote path in a map where later entries look up their parent, so a
 * folder has to come before its contents. A problem with one entry skips it or blocks its folder,
 * while a timeout on a folder or a failed conflict choice ends the transfer.
 */
#include "files/upload_many.hpp"

#include <map>
#include <memory>

#include "common/posix_path.hpp"
#include "common/utf8.hpp"
#include "files/many_transfer.hpp"
#include "files/restricted_sftp.hpp"
#include "files/scp_protocol.hpp"
#include "files/scp_upload.hpp"

namespace veltra::files {
namespace {

constexpr const char* kFolderInTheWay = "远端已有同名文件，无法创建文件夹";
constexpr const char* kFileInTheWay = "同名目录已存在，无法上传";
constexpr const char* kSkippedByUser = "远端文件已存在，已跳过";
constexpr const char* kSCPName = "文件名包含 SCP 协议不支持的字符";

// The real remote folder for the entry's folder below the destination, made
// when missing; an existing link is followed only inside the home.
Result<std::string> remoteFolder(remote::SFTPClient& client, std::string_view home, const std::string& path) {
    // Uses lstat so that a link is seen as a link and takes the checked branch below, instead of
    // passing for the directory it points to.
    auto existing = client.lstat(path);
    if (!existing) {
        // Other errors go back unwrapped, because the caller looks at their kind to tell a timeout
        // from a fault of this one folder.
        if (!existing.error().is(ErrorKind::NotFound)) return existing.error();
        if (Status made = client.makeDir(path); !made) return Error::wrap("创建远端文件夹失败: ", made.error());
        return path;
    }
    if (!existing->isSymlink()) {
        if (!existing->isDir()) return Error(kFolderInTheWay);
        return path;
    }
    auto target = followLinkInsideHome(client, home, path);
    if (!target) return target.error();
    auto followed = client.stat(*target);
    if (!followed || !followed->isDir()) return Error(kFolderInTheWay);
    // The link's target is returned, not the link, so the paths of the folder's contents are built
    // on the resolved directory.
    return target;
}

std::string transferName(const UploadManyRequest& request) {
    std::vector<std::string> names;
    for (const std::string& path : request.localPaths) names.push_back(utf8::toValid(posixPath::base(path)));
    return manyFileName(names);
}

}  // namespace

TransferEvents uploadManyEvents(const TransferRun& run, const UploadManyRequest& request) {
    return waitingManyEvents(run, "upload", transferName(request));
}

void uploadMany(const TransferRun& run, TransferConflicts& conflicts, const UploadManyRequest& request) {
    ManyTransfer many(run, "upload", transferName(request), "上传");
    many.events().emitTransfer(0, 0, "running", "正在列出要上传的文件");

    auto sftp = openRestrictedSFTP(*run.connection, run.requestLimit);
    if (!sftp) return many.finish(sftp.error());
    const std::shared_ptr<remote::SFTPClient> client = std::move(sftp->client);
    const std::function<void()> closeClient = [client] { client->close(); };
    run.task->setCloser(closeClient);
    const std::stop_token token = run.task->stopToken();
    // Once the client is open, each return goes through here, so the client is closed before the
    // final event is sent. An empty error also covers a stop request, which merely leaves the
    // loop.
    auto ending = [&](const std::optional<Error>& fatal) {
        client->close();
        many.finish(fatal);
    };

    auto tree = walkLocalTree(request.localPaths, token);
    if (!tree) return ending(tree.error());
    many.planned(std::move(tree).value());
    many.events().emitTransfer(0, 0, "running", "正在通过 SCP 上传");

    // The real remote folder of each folder below the destination ("" is the destination).
    std::map<std::string, std::string> folders{{"", request.remoteDir}};
    ConflictChoices choices(conflicts, run.task);
    for (const TreeEntry& entry : many.tree().entries) {
        if (token.stop_requested()) break;
        // Must come before the parent lookup: a blocked folder has no entry in the map, and at()
        // would throw for its contents.
        if (many.underBlocked(entry)) continue;
        // For "a/b/c.txt" the parent key is "a/b" and the name "c.txt"; for a top-level "c.txt"
        // dir() gives ".", which becomes the key "" of the destination.
        const std::string parent = posixPath::dir(entry.relative) == "." ? "" : posixPath::dir(entry.relative);
        const std::string& remoteDir = folders.at(parent);
        const std::string name = posixPath::base(entry.relative);
        if (entry.isDir) {
            auto folder = remoteFolder(*client, sftp->home, posixPath::join(remoteDir, name));
            if (!folder) {
                if (folder.error().is(ErrorKind::Timeout)) return ending(folder.error());
                many.block(entry, folder.error().message());
            } else {
                folders[entry.relative] = std::move(folder).value();
            }
            continue;
        }
        many.beginFile(entry);
        // Checked for files only, since folder names travel over SFTP and never enter an SCP
        // header.
        if (!fitsSCPHeader(name)) {
            many.skip(entry, kSCPName);
            continue;
        }
        UploadRequest upload{
            entry.source, remoteDir,   uploadTempName(run.task->id()), posixPath::join(remoteDir, name),
            entry.size,   std::nullopt};
        // Unlike the lstat for folders, stat follows a link, so a link to a directory counts as a
        // directory here.
        if (auto existing = client->stat(upload.targetPath)) {
            if (existing->isDir()) {
                many.skip(entry, kFileInTheWay);
                continue;
            }
            auto replace =
                choices.replaces({run.task->id(), run.task->clusterID(), utf8::toValid(entry.relative), entry.size,
                                  entry.modifiedAt, static_cast<std::int64_t>(existing->size), existing->modifiedAt});
            // An error means no choice was obtained and ends the whole transfer; a plain "no"
            // skips this file only.
            if (!replace) return ending(replace.error());
            if (!*replace) {
                many.skip(entry, kSkippedByUser);
                continue;
            }
            upload.replacedMode = existing->mode();
        }
        const FileOutcome outcome = uploadOneSCP(
            run, many.events(), upload, [&]() -> Result<remote::SFTPClient*> { return client.get(); }, closeClient);
        // Puts the client's closer back in case the file's upload installed one of its own.
        run.task->setCloser(closeClient);
        if (!many.ended(entry, outcome)) break;
    }
    ending(std::nullopt);
}

}  // namespace veltra::files
