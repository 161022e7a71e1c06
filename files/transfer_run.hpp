// What a transfer body works with: its registered task, the cluster's
// connection, where its events go, how long one remote request may take,
// how long the clean-up after a failure or a cancel may take, and how a
// copied file is checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "files/file_digest.hpp"
#include "files/transfer_progress.hpp"
#include "files/transfer_task.hpp"

namespace veltra::remote {
class RemoteConnection;
}

namespace veltra::files {

struct TransferRun {
    std::shared_ptr<TransferTask> task;
    std::shared_ptr<remote::RemoteConnection> connection;
    ProgressSink sink;
    std::chrono::milliseconds requestLimit;
    // No longer than the registry waits for a cancelled transfer, so that a
    // cancelled transfer has ended, with its final event, by then.
    std::chrono::milliseconds cleanupLimit;
    // Compares the local file with the remote one of `size` bytes, running
    // `started` when the check begins; none checks nothing.
    std::function<Verification(const std::string& localPath, const std::string& remotePath, std::int64_t size,
                               const std::function<void()>& started)>
        verify;

    // The check of one file's copy, reported as under way while it runs.
    Verification verified(const TransferEvents& events, const CopyResult& copy, const std::string& localPath,
                          const std::string& remotePath) const {
        if (!verify) return {};
        return verify(localPath, remotePath, copy.copied,
                      [&] { events.emitTransfer(copy.copied, copy.bytesPerSec, "running", "正在校验 SHA-256"); });
    }
};

}  // namespace veltra::files
