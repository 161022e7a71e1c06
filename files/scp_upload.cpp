#include "files/scp_upload.hpp"

#include "common/posix_path.hpp"
#include "common/utf8.hpp"
#include "files/local_file.hpp"
#include "files/restricted_sftp.hpp"
#include "files/scp_protocol.hpp"
#include "files/upload_placement.hpp"
#include "remote/connection.hpp"

namespace veltra::files {
namespace {

// Removes the remote temporary file on the way out unless the upload took its place.
class RemoteTempGuard {
public:
    RemoteTempGuard(const TransferRun& run, std::string path) : run_(run), path_(std::move(path)) {}
    ~RemoteTempGuard() {
        if (armed_) removeRemoteTemp(*run_.connection, path_, run_.requestLimit);
    }
    RemoteTempGuard(const RemoteTempGuard&) = delete;
    RemoteTempGuard& operator=(const RemoteTempGuard&) = delete;
    void disarm() { armed_ = false; }

private:
    const TransferRun& run_;
    const std::string path_;
    bool armed_ = true;
};

// The whole of a stream, read until its end.
std::string drain(remote::Session& session, remote::Stream stream, const remote::Deadline& deadline) {
    std::string out;
    char buffer[4096];
    for (;;) {
        auto n = session.read(stream, buffer, sizeof buffer, deadline);
        if (!n || *n == 0) return out;
        out.append(buffer, *n);
    }
}

PlacementCalls placementCallsOf(remote::SFTPClient& client) {
    return {[&client](std::string_view from, std::string_view to) { return client.posixRename(from, to); },
            [&client](std::string_view from, std::string_view to) { return client.rename(from, to); },
            [&client](std::string_view path) { return client.removeFile(path); },
            [&client](std::string_view path, std::uint32_t mode) { return client.setPermissions(path, mode); }};
}

}  // namespace

std::string uploadTempName(const std::string& transferID) { return ".corvane-upload-" + transferID + ".part"; }

void removeRemoteTemp(remote::RemoteConnection& connection, const std::string& path,
                      std::chrono::milliseconds limit) {
    auto ssh = connection.SSHClient();
    if (!ssh) return;
    auto client = (*ssh)->openSFTP(remote::deadlineAfter(limit), limit);
    if (!client) return;
    (void)(*client)->removeFile(path);
    (*client)->close();
}

void uploadFileSCP(const TransferRun& run, const UploadRequest& request) {
    const TransferEvents events(run.task, run.sink, "upload", posixPath::base(request.localPath), request.size);
    events.emitTransfer(0, 0, "running", "正在通过 SCP 上传");
    const std::string tempPath = posixPath::join(request.remoteDir, request.tempName);
    RemoteTempGuard removeTemp(run, tempPath);
    const std::stop_token token = run.task->stopToken();
    auto fail = [&](std::int64_t copied, double speed, std::string_view message) {
        events.finishTransfer(copied, speed, "failed", message);
    };
    auto cancelled = [&](std::int64_t copied, double speed) {
        removeRemoteTemp(*run.connection, tempPath, run.requestLimit);
        events.finishTransfer(copied, speed, "cancelled", "上传已取消，远端临时文件已清理");
    };
    auto limit = [&] { return remote::deadlineAfter(run.requestLimit); };

    auto local = LocalFile::openRead(request.localPath);
    if (!local) return fail(0, 0, local.error().message());
    auto opened = run.connection->NewSession(limit());
    if (!opened) return fail(0, 0, opened.error().message());
    const std::shared_ptr<remote::Session> session = std::move(opened).value();
    run.task->setCloser([session] { session->close(); });
    struct SessionCloser {
        remote::Session& s;
        ~SessionCloser() { s.close(); }
    } closeSession{*session};  // before the temporary file goes

    if (Status started = session->exec(scpSinkCommand(request.remoteDir, request.tempName), limit()); !started) {
        return fail(0, 0, started.error().message());
    }
    SCPReader acks([&](char* buffer, std::size_t size) {
        return session->read(remote::Stream::Stdout, buffer, size, limit());
    });
    Status exchange = readSCPAck(acks);
    if (exchange) exchange = session->write(scpFileHeader(static_cast<std::uint64_t>(request.size), request.tempName), limit());
    if (exchange) exchange = readSCPAck(acks);
    if (!exchange) return fail(0, 0, exchange.error().message());

    ExactSizeReader source(*local, static_cast<std::uint64_t>(request.size));
    const CopyResult copy = copyWithProgress(
        token, events,
        [&](const char* data, std::size_t n) -> Result<std::size_t> {
            if (Status sent = session->write(std::string(data, n), limit()); !sent) return sent.error();
            return n;
        },
        [&](char* buffer, std::size_t n) { return source.read(buffer, n); });
    std::optional<Error> failure = copy.error;
    if (!failure) {
        Status ended = session->write(std::string(1, '\0'), limit());
        if (ended) ended = readSCPAck(acks);
        if (!ended) failure = ended.error();
    }
    (void)session->sendEOF(limit());
    const std::string stderrText = utf8::trimSpace(drain(*session, remote::Stream::Stderr, limit()));
    if (Status exited = session->wait(limit()); !exited && !failure) failure = exited.error();

    if (token.stop_requested()) return cancelled(copy.copied, copy.bytesPerSec);
    if (failure) {
        // A file that changed under the upload is named as such; otherwise
        // the sink's own words come first.
        const bool ownWords = source.changed() || stderrText.empty();
        return fail(copy.copied, copy.bytesPerSec, ownWords ? failure->message() : stderrText);
    }

    auto sftp = openRestrictedSFTP(*run.connection, run.requestLimit);
    if (!sftp) return fail(copy.copied, copy.bytesPerSec, sftp.error().message());
    if (token.stop_requested()) {
        sftp->client->close();
        return events.finishTransfer(copy.copied, copy.bytesPerSec, "cancelled", "上传已取消，远端临时文件已清理");
    }
    const Placement placement{tempPath, request.targetPath, request.replacedMode,
                              posixPath::join(request.remoteDir, ".corvane-replaced-" + run.task->id())};
    Status placed = placeUpload(placementCallsOf(*sftp->client), placement);
    sftp->client->close();
    if (!placed) return fail(copy.copied, copy.bytesPerSec, placed.error().message());
    removeTemp.disarm();
    events.finishTransfer(request.size, copy.bytesPerSec, "completed", "上传完成");
}

}  // namespace veltra::files
