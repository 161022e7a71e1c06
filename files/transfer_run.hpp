// What a transfer body works with: its registered task, the cluster's
// connection, where its events go, how long one remote request may take,
// and how long the clean-up after a failure or a cancel may take.
#pragma once

#include <chrono>
#include <memory>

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
};

}  // namespace veltra::files
