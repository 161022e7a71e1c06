// The body of a download of many files and folders into a local folder:
// the remote tree is walked inside the home, folders are made (empty ones
// too), and each file is placed as a single download places it.
#pragma once

#include <string>
#include <vector>

#include "files/transfer_conflicts.hpp"
#include "files/transfer_run.hpp"
#include "files/transfer_tree.hpp"

namespace veltra::files {

struct DownloadManyRequest {
    std::vector<RemoteRoot> roots;
    std::string localDir;  // the chosen folder
};

// The events of the download while it waits its turn.
TransferEvents downloadManyEvents(const TransferRun& run, const DownloadManyRequest& request);

// Sends the transfer's events, the final one included; an existing local
// file asks through `conflicts`.
void downloadMany(const TransferRun& run, TransferConflicts& conflicts, const DownloadManyRequest& request);

}  // namespace veltra::files
