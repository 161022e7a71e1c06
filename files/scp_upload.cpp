/*
 * Uploads a local file by feeding an SCP sink over an exec session, then gives the result its real
 * name over SFTP. `uploadFileSCP` sends the first and the final event and supplies the SFTP
 * client; `uploadOneSCP` goes through the steps between them: header, data, acknowledgements, exit
 * status, checksum comparison, placement. The data lands under a temporary name, so a failure
 * before placement leaves an existing target as it was. From the sink's start on, the endings run
 * through `finish`, which shares the session, the cleanup flag and the checksum result with those
 * steps.
 */
#include "files/scp_upload.hpp"

#include "common/client_names.hpp"
#include "common/file_names.hpp"
#include "common/posix_path.hpp"
#include "common/shell_quote.hpp"
#include "common/utf8.hpp"
#include "files/local_file.hpp"
#include "files/restricted_sftp.hpp"
#include "files/scp_protocol.hpp"
#include "files/upload_placement.hpp"
#include "remote/connection.hpp"

namespace veltra::files {
namespace {

// The whole of a stream, read until its end.
std::string drain(remote::Session& session, remote::Stream stream, const remote::Deadline& deadline) {
    std::string out;
    char buffer[4096];
    for (;;) {
        // One deadline covers the whole loop, so a stream that trickles cannot stretch the wait. A
        // read error ends it like the end of the data, and the caller gets what had arrived by
        // then.
        auto n = session.read(stream, buffer, sizeof buffer, deadline);
        if (!n || *n == 0) return out;
        out.append(buffer, *n);
    }
}

// Through the shell, as the sink wrote it: an SFTP server may be read-only.
Status removeRemoteTemp(remote::CommandRunner& commands, const std::string& path, std::chrono::milliseconds limit) {
    // `-f` lets the command succeed when the file is not there, which happens when the sink never
    // got as far as creating it. `--` and the quoting keep an odd path a single operand.
    auto removed = commands.Run("rm -f -- " + quoteShellWord(path), limit);
    if (!removed) return removed.error();
    return {};
}

std::string notRemoved(const std::string& path, const Error& why) {
    return "无法确认远端临时文件 " + path + " 已删除: " + why.message();
}

}  // namespace

std::string uploadTempName(const std::string& transferID) {
    return fileNames::temporaryName(clientNames::kUploadPrefix, "",
                                    transferID + std::string(clientNames::kUploadSuffix));
}

TransferEvents uploadEvents(const TransferRun& run, const UploadRequest& request) {
    return TransferEvents(run.task, run.sink, "upload", posixPath::base(request.localPath), request.size,
                          request.localPath);
}

FileOutcome uploadOneSCP(const TransferRun& run, const TransferEvents& events, const UploadRequest& request,
                         const PlacementClient& placement, const std::function<void()>& alsoClose) {
    const std::string tempPath = posixPath::join(request.remoteDir, request.tempName);
    const std::stop_token token = run.task->stopToken();
    auto limit = [&] { return remote::deadlineAfter(run.requestLimit); };

    // The sink creates the temporary file once it has the header; from then
    // on every ending but success removes it before the final event, and a
    // final event says so only when the removal worked.
    std::shared_ptr<remote::Session> session;
    bool tempMayExist = false;
    std::optional<bool> verified;
    auto finish = [&](std::int64_t copied, double speed, std::string_view status, std::string message) {
        // The session is closed before the removal, so nothing more is fed to the sink while its
        // file is being deleted.
        if (session) session->close();
        if (tempMayExist) {
            if (Status removed = removeRemoteTemp(*run.connection, tempPath, run.cleanupLimit); !removed) {
                // The message of a cancelled upload already claims that the cleanup worked, so it
                // is replaced as a whole; a failure's message stays true and only gets the removal
                // error appended.
                message = status == "cancelled" ? "上传已取消，但" + notRemoved(tempPath, removed.error())
                                                : message + "；" + notRemoved(tempPath, removed.error());
            }
        }
        // `verified` is captured by reference: an ending before the checksum comparison reports
        // none, a later one reports its result.
        return FileOutcome{std::string(status), copied, speed, std::move(message), false, verified};
    };
    auto fail = [&](std::int64_t copied, double speed, std::string message) {
        return finish(copied, speed, "failed", std::move(message));
    };
    auto cancelled = [&](std::int64_t copied, double speed) {
        return finish(copied, speed, "cancelled", "上传已取消，远端临时文件已清理");
    };

    auto local = LocalFile::openRead(request.localPath);
    if (!local) return fail(0, 0, local.error().message());
    auto opened = run.connection->NewSession(limit());
    if (!opened) return fail(0, 0, opened.error().message());
    session = std::move(opened).value();
    // The token is only looked at between steps, so a cancel also closes the session that a step
    // may be waiting on. The closer holds its own shared pointer because the task can keep it
    // beyond this function.
    run.task->setCloser([session = session, alsoClose] {
        session->close();
        if (alsoClose) alsoClose();
    });

    if (Status started = session->exec(scpSinkCommand(request.remoteDir, request.tempName), limit()); !started) {
        return fail(0, 0, started.error().message());
    }
    SCPReader acks(
        [&](char* buffer, std::size_t size) { return session->read(remote::Stream::Stdout, buffer, size, limit()); });
    // The sink speaks first: one acknowledgement before the header, a second one before any data.
    Status exchange = readSCPAck(acks);
    if (exchange) {
        // Set before the write, not after it: a header whose write reports an error may still have
        // reached the sink and made it create the file.
        tempMayExist = true;
        exchange = session->write(scpFileHeader(static_cast<std::uint64_t>(request.size), request.tempName), limit());
    }
    if (exchange) exchange = readSCPAck(acks);
    if (!exchange) return fail(0, 0, exchange.error().message());

    // The header has promised this many bytes and the sink counts them, so the amount sent must
    // not follow a local file that grows or shrinks meanwhile.
    ExactSizeReader source(*local, static_cast<std::uint64_t>(request.size));
    const CopyResult copy = copyWithProgress(
        token, events,
        [&](const char* data, std::size_t n) -> Result<std::size_t> {
            // A write either takes the whole chunk or fails here, so the copy loop's short write
            // case does not arise for uploads.
            if (Status sent = session->write(std::string(data, n), limit()); !sent) return sent.error();
            return n;
        },
        [&](char* buffer, std::size_t n) { return source.read(buffer, n); });
    std::optional<Error> failure = copy.error;
    if (!failure) {
        // The zero byte marks the end of the file's data, and the sink answers it with its
        // verdict. After a failed copy it is not sent, because the sink would still be counting
        // data and take it for content.
        Status ended = session->write(std::string(1, '\0'), limit());
        if (ended) ended = readSCPAck(acks);
        if (!ended) failure = ended.error();
    }
    // A cancelled upload, or one whose link stopped answering, waits for
    // nothing more from the sink. Otherwise its end (and its own words on
    // standard error) has one request limit in all.
    if (token.stop_requested() || (failure && failure->is(ErrorKind::Timeout))) session->close();
    const remote::Deadline ending = limit();
    (void)session->sendEOF(ending);
    const std::string stderrText = utf8::trimSpace(drain(*session, remote::Stream::Stderr, ending));
    auto exited = session->waitExit(ending);
    session->close();

    // Tested before any failure, since closing the session on a cancel makes the steps above fail
    // too, and their errors would otherwise be reported in place of the cancel.
    if (token.stop_requested()) return cancelled(copy.copied, copy.bytesPerSec);
    if (!failure && exited && exited->code == kSinkDirectoryMoved && exited->signal.empty()) {
        tempMayExist = false;  // the sink's shell removed it where the directory went
        return fail(copy.copied, copy.bytesPerSec, "上传失败，目标目录在上传过程中被移动或改名，远端临时文件已清理");
    }
    // The earliest failure wins: a missing exit status, and then a bad one, count only when the
    // data and its acknowledgement went through.
    if (!failure && !exited) failure = exited.error();
    if (!failure) {
        if (Status status = remote::exitStatusError(*exited); !status) failure = status.error();
    }
    if (failure) {
        // A file that changed under the upload is named as such; otherwise
        // the sink's own words come first.
        const bool ownWords = source.changed() || stderrText.empty();
        FileOutcome failed = fail(copy.copied, copy.bytesPerSec, ownWords ? failure->message() : stderrText);
        failed.timedOut = failure->is(ErrorKind::Timeout);
        return failed;
    }

    const Verification check = run.verified(events, copy, request.localPath, tempPath);
    verified = check.verified;
    // Only a definite mismatch stops here. With no result (nothing to compare with) the upload
    // goes on to placement.
    if (verified == false) return fail(copy.copied, copy.bytesPerSec, check.message + "，远端文件未改动");

    auto client = placement();
    if (!client) return fail(copy.copied, copy.bytesPerSec, client.error().message());
    // The last look at the token: a cancel that comes later does not turn a placed file into a
    // cancelled upload.
    if (token.stop_requested()) return cancelled(copy.copied, copy.bytesPerSec);
    const std::string setAside = fileNames::temporaryName(clientNames::kReplacedPrefix, "", run.task->id());
    const Placement moved{tempPath, request.targetPath, request.replacedMode,
                          posixPath::join(request.remoteDir, setAside)};
    Status placed = placeUpload(placementCallsOf(**client), moved);
    if (!placed) return fail(copy.copied, copy.bytesPerSec, placed.error().message());
    // The uploaded file now bears the target's name, so `finish` has no temporary file left to
    // remove.
    tempMayExist = false;
    return finish(request.size, copy.bytesPerSec, "completed", "上传完成");
}

void uploadFileSCP(const TransferRun& run, const UploadRequest& request) {
    const TransferEvents events = uploadEvents(run, request);
    events.emitTransfer(0, 0, "running", "正在通过 SCP 上传");
    // Placement opens SFTP once the data has arrived and closes it before the final event.
    std::optional<RestrictedSFTP> sftp;
    const FileOutcome outcome = uploadOneSCP(run, events, request,
                                             [&]() -> Result<remote::SFTPClient*> {
                                                 auto opened = openRestrictedSFTP(*run.connection, run.requestLimit);
                                                 if (!opened) return opened.error();
                                                 // Kept in the caller's variable, so the raw pointer
                                                 // returned below stays valid until `uploadOneSCP` is
                                                 // done with it.
                                                 sftp = std::move(opened).value();
                                                 return sftp->client.get();
                                             },
                                             {});
    if (sftp) sftp->client->close();
    events.finishTransfer(outcome.copied, outcome.bytesPerSec, outcome.status, outcome.message, outcome.verified);
}

}  // namespace veltra::files
