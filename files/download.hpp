// The download body: the remote file is read over SFTP into a temporary local
// file next to the chosen one, which takes the chosen name only when complete.
#pragma once

#include <cstdint>
#include <string>

#include "files/file_outcome.hpp"
#include "files/transfer_run.hpp"
#include "remote/sftp_client.hpp"

namespace veltra::files {

// The temporary file a download writes: the chosen path with ".corvane-part-" and the ID.
std::string downloadTempPath(const std::string& localPath, const std::string& transferID);

// The events of a download of the remote file of `size` bytes.
TransferEvents downloadEvents(const TransferRun& run, const std::string& remotePath, std::int64_t size);

// One file: copied into its temporary file (see downloadTempPath), which
// then takes the local path's name with mode 0644 once both sides' SHA-256
// agree (or cannot be checked). Sends running events and leaves no
// temporary file; after a time-out the client is closed first, so that
// closing the remote file waits for nothing.
FileOutcome downloadOneFile(const TransferRun& run, remote::SFTPClient& client, const TransferEvents& events,
                            const std::string& remotePath, const std::string& localPath);

// Sends the transfer's events, the final one included; leaves no temporary file.
void downloadFile(const TransferRun& run, const std::string& remotePath, const std::string& localPath,
                  std::int64_t size);

}  // namespace veltra::files
