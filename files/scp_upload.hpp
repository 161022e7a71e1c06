// The upload body: the local file goes to the cluster through an SCP sink
// that the client feeds itself over an exec session, into a temporary file in
// the target directory, which then takes the target's name over SFTP.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "files/file_outcome.hpp"
#include "files/transfer_run.hpp"
#include "remote/sftp_client.hpp"

namespace veltra::files {

// ".corvane-upload-<ID>.part".
std::string uploadTempName(const std::string& transferID);

struct UploadRequest {
    std::string localPath;
    std::string remoteDir;   // resolved, inside the home
    std::string tempName;    // see uploadTempName
    std::string targetPath;  // the directory joined with the local file's name
    std::int64_t size = 0;   // the local file's size when the upload was started
    // The permission bits of the target when the upload was started; none
    // when there was no target.
    std::optional<std::uint32_t> replacedMode;
};

// The events of an upload of one file.
TransferEvents uploadEvents(const TransferRun& run, const UploadRequest& request);

// The SFTP client that moves an uploaded file into place, asked for once the
// data has arrived.
using PlacementClient = std::function<Result<remote::SFTPClient*>()>;

// One file through an SCP sink of its own into the temporary file, which
// then takes the target's name over the placement client once both sides'
// SHA-256 agree (or cannot be checked). Sends running events; the temporary
// file is removed before it returns, and the message otherwise says where
// it is left and why. Cancelling the task closes the sink and runs
// `alsoClose` (when given).
FileOutcome uploadOneSCP(const TransferRun& run, const TransferEvents& events, const UploadRequest& request,
                         const PlacementClient& placement, const std::function<void()>& alsoClose);

// Sends the transfer's events, the final one included. The remote temporary
// file is removed before the final event, which otherwise says where it is
// left and why.
void uploadFileSCP(const TransferRun& run, const UploadRequest& request);

}  // namespace veltra::files
