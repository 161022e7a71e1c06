/*
 * Builds the progress events of a transfer and runs the copy loop that sends them while data
 * flows. `copyWithProgress` moves bytes from a reader to a writer and reports through
 * `emitTransfer`; `finishTransfer` sends the closing event and then cancels the task's token. The
 * constructor used decides how an event is filled: from one fixed path, or from counts that the
 * transfer's body keeps updating.
 */
#include "files/transfer_progress.hpp"

#include <utility>
#include <vector>

#include "common/utf8.hpp"

namespace veltra::files {

// A missing `Verified` goes out as null, not false, so the page can tell "not checked" from "did
// not match".
nlohmann::json toJSON(const TransferProgress& p) {
    return {{"id", p.ID},
            {"clusterId", p.ClusterID},
            {"direction", p.Direction},
            {"fileName", p.FileName},
            {"transferred", p.Transferred},
            {"total", p.Total},
            {"percent", p.Percent},
            {"bytesPerSec", p.BytesPerSec},
            {"status", p.Status},
            {"message", p.Message},
            {"verified", p.Verified ? nlohmann::json(*p.Verified) : nlohmann::json(nullptr)},
            {"filesTotal", p.FilesTotal},
            {"filesDone", p.FilesDone},
            {"currentPath", p.CurrentPath}};
}

double transferPercent(std::int64_t transferred, std::int64_t total) {
    // This also avoids a division by zero; an empty file therefore stays at 0 percent even in its
    // completed event.
    if (total <= 0) return 0;
    const double percent = static_cast<double>(transferred) / static_cast<double>(total) * 100;
    return percent > 100 ? 100 : percent;
}

double transferSpeed(std::int64_t bytes, std::chrono::steady_clock::time_point start) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds <= 0) return 0;
    return static_cast<double>(bytes) / seconds;
}

Error transferCancelled() { return Error("传输已取消", ErrorKind::Cancelled); }

TransferEvents::TransferEvents(std::shared_ptr<TransferTask> task, ProgressSink sink, std::string direction,
                               std::string fileName, std::int64_t total, std::string path)
    : task_(std::move(task)),
      sink_(std::move(sink)),
      direction_(std::move(direction)),
      fileName_(std::move(fileName)),
      total_(total),
      path_(utf8::toValid(path)) {}

// Keeps the address of the counts, not a copy, so each event shows the file the body has reached
// by then.
TransferEvents::TransferEvents(std::shared_ptr<TransferTask> task, ProgressSink sink, std::string direction,
                               std::string fileName, std::int64_t total, const TransferCounts& counts)
    : task_(std::move(task)),
      sink_(std::move(sink)),
      direction_(std::move(direction)),
      fileName_(std::move(fileName)),
      total_(total),
      counts_(&counts) {}

void TransferEvents::emitTransfer(std::int64_t transferred, double speed, std::string_view status,
                                  std::string_view message, std::optional<bool> verified) const {
    TransferProgress p;
    p.ID = task_->id();
    p.ClusterID = task_->clusterID();
    p.Direction = direction_;
    p.FileName = fileName_;
    p.Transferred = transferred;
    p.Total = total_;
    p.BytesPerSec = speed;
    p.Status = status;
    p.Message = message;
    p.Verified = verified;
    if (counts_ != nullptr) {
        // With 100 bytes before the current file and 30 of it copied, the event says 130, which is
        // 65 percent of a total of 200. The speed passed in is dropped for the rate over the whole
        // transfer.
        p.Transferred = counts_->bytesBefore + transferred;
        p.BytesPerSec = transferSpeed(p.Transferred, counts_->start);
        p.FilesTotal = counts_->filesTotal;
        p.FilesDone = counts_->filesDone;
        p.CurrentPath = counts_->currentPath;
    } else {
        p.FilesDone = status == "completed" ? 1 : 0;
        p.CurrentPath = path_;
    }
    p.Percent = transferPercent(p.Transferred, total_);
    sink_(p);
}

void TransferEvents::finishTransfer(std::int64_t transferred, double speed, std::string_view status,
                                    std::string_view message, std::optional<bool> verified) const {
    // A cancelled transfer put nothing in place, checked or not.
    if (status == "cancelled") verified.reset();
    emitTransfer(transferred, speed, status, message, verified);
    // The sink has the final event before the token stops. Since this happens after a completed
    // transfer too, a stopped token alone does not prove that the user cancelled.
    task_->cancel();
}

CopyResult copyWithProgress(std::stop_token token, const TransferEvents& events, const TransferWriter& destination,
                            const TransferReader& source) {
    std::vector<char> buffer(kTransferBuffer);
    const auto start = std::chrono::steady_clock::now();
    auto lastEvent = start;
    std::int64_t copied = 0;
    auto ending = [&](std::optional<Error> error) {
        return CopyResult{copied, std::move(error), transferSpeed(copied, start)};
    };
    while (!token.stop_requested()) {
        auto read = source(buffer.data(), buffer.size());
        const std::size_t n = read ? *read : 0;
        if (n > 0) {
            auto written = destination(buffer.data(), n);
            if (!written) return ending(written.error());
            // Counted before the short write check, so a writer that takes 60 of 100 bytes leaves
            // `copied` 60 higher along with the error.
            copied += static_cast<std::int64_t>(*written);
            if (*written < n) return ending(Error("short write"));
        }
        // A failed read also leaves `n` at 0, so the end needs a successful read of nothing. It
        // forces an event, and the last running one then carries the full count even if the copy
        // took less than the interval.
        const bool atEnd = read && n == 0;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastEvent >= kProgressInterval || atEnd) {
            events.emitTransfer(copied, transferSpeed(copied, start), "running", "传输中");
            lastEvent = now;
        }
        if (!read) return ending(read.error());
        if (atEnd) return ending(std::nullopt);
    }
    return ending(transferCancelled());
}

}  // namespace veltra::files
