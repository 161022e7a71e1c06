// The body of an upload of many local files and folders into a remote
// directory inside the home: folders are made (empty ones too), and each
// file is placed as a single upload places it.
#pragma once

#include <string>
#include <vector>

#include "files/transfer_conflicts.hpp"
#include "files/transfer_run.hpp"

namespace veltra::files {

struct UploadManyRequest {
    std::vector<std::string> localPaths;
    std::string remoteDir;  // resolved, inside the home
};

// The events of the upload while it waits its turn.
TransferEvents uploadManyEvents(const TransferRun& run, const UploadManyRequest& request);

// Sends the transfer's events, the final one included; an existing remote
// file asks through `conflicts`.
void uploadMany(const TransferRun& run, TransferConflicts& conflicts, const UploadManyRequest& request);

}  // namespace veltra::files
