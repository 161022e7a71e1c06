// What a transfer tells the page ("transfer:progress" events) and the copy
// loop that feeds both directions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/result.hpp"
#include "files/transfer_task.hpp"

namespace veltra::files {

struct TransferProgress {
    std::string ID;
    std::string ClusterID;
    std::string Direction;  // "download" or "upload"
    std::string FileName;
    std::int64_t Transferred = 0;
    std::int64_t Total = 0;
    double Percent = 0;
    double BytesPerSec = 0;
    std::string Status;  // "queued", "running", "completed", "failed" or "cancelled"
    std::string Message;
    // Of the final event: whether both sides' SHA-256 agreed; none when
    // there was no way to check.
    std::optional<bool> Verified;
    std::int64_t FilesTotal = 1;
    std::int64_t FilesDone = 0;
    std::string CurrentPath;  // the file being copied, as the user reads it
};

nlohmann::json toJSON(const TransferProgress& progress);

// transferred / total as a percentage, at most 100; 0 for a total of 0 or less.
double transferPercent(std::int64_t transferred, std::int64_t total);

// Bytes per second since `start`; 0 when no time has passed.
double transferSpeed(std::int64_t bytes, std::chrono::steady_clock::time_point start);

using ProgressSink = std::function<void(const TransferProgress&)>;

// Where a transfer of many files is: its body moves on from file to file,
// and its events count the whole transfer.
struct TransferCounts {
    std::int64_t filesTotal = 0;
    std::int64_t filesDone = 0;
    std::string currentPath;       // as the user reads it
    std::int64_t bytesBefore = 0;  // copied before the current file
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Sends the events of one transfer: everything but the counts, the speed, the
// status and the message stays the same for all of them.
class TransferEvents {
public:
    // One file at `path`: 1 file in all, done once completed.
    TransferEvents(std::shared_ptr<TransferTask> task, ProgressSink sink, std::string direction, std::string fileName,
                   std::int64_t total, std::string path);
    // Many files: each event adds the counts' bytes before the current file to
    // the ones given and takes the rate since the counts' start; the counts
    // outlive the events and change on the body's thread only.
    TransferEvents(std::shared_ptr<TransferTask> task, ProgressSink sink, std::string direction, std::string fileName,
                   std::int64_t total, const TransferCounts& counts);

    TransferTask& task() const { return *task_; }
    std::int64_t total() const { return total_; }

    void emitTransfer(std::int64_t transferred, double speed, std::string_view status, std::string_view message,
                      std::optional<bool> verified = std::nullopt) const;
    // The final event (a cancelled one with no `verified`); then the task's token is cancelled.
    void finishTransfer(std::int64_t transferred, double speed, std::string_view status, std::string_view message,
                        std::optional<bool> verified = std::nullopt) const;

private:
    const std::shared_ptr<TransferTask> task_;
    const ProgressSink sink_;
    const std::string direction_;
    const std::string fileName_;
    const std::int64_t total_;
    const std::string path_;
    const TransferCounts* const counts_ = nullptr;
};

// Up to `size` bytes into the buffer; 0 at the end of the data.
using TransferReader = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;
// Writes bytes; gives how many it wrote.
using TransferWriter = std::function<Result<std::size_t>(const char* data, std::size_t size)>;

struct CopyResult {
    std::int64_t copied = 0;
    std::optional<Error> error;  // none on success
    double bytesPerSec = 0;
};

// The size of the one buffer a copy reuses. SFTP keeps four reads of this
// size in flight, so over a 20 ms round trip a download is limited by the
// CPU, not by the requests waiting (1 MiB capped it at ~85 MB/s there, 4 MiB
// gives ~125 MB/s; 8 MiB no more).
inline constexpr std::size_t kTransferBuffer = 4 * 1024 * 1024;
// Progress events of a running copy come at most this often (plus one at the end of the data).
inline constexpr std::chrono::milliseconds kProgressInterval{300};

// Copies from the source to the destination until the end of the data, a
// failure or the token's cancellation (checked before each read).
CopyResult copyWithProgress(std::stop_token token, const TransferEvents& events, const TransferWriter& destination,
                            const TransferReader& source);

// The error a cancelled copy ends with.
Error transferCancelled();

}  // namespace veltra::files
