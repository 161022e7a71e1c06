// The upload body: the local file goes to the cluster through an SCP sink
// that the client feeds itself over an exec session, into a temporary file in
// the target directory, which then takes the target's name over SFTP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/transfer_run.hpp"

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

// The events of an upload.
TransferEvents uploadEvents(const TransferRun& run, const UploadRequest& request);

// Sends the transfer's events, the final one included. The remote temporary
// file is removed before the final event, which otherwise says where it is
// left and why.
void uploadFileSCP(const TransferRun& run, const UploadRequest& request);

}  // namespace veltra::files
