// What a transfer body works with: its registered task, the cluster's
// connection, where its events go and how long one remote request may take.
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
};

}  // namespace veltra::files
