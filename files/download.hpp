// The download body: the remote file is read over SFTP into a temporary local
// file next to the chosen one, which takes the chosen name only when complete.
#pragma once

#include <cstdint>
#include <string>

#include "files/transfer_run.hpp"

namespace veltra::files {

// The temporary file a download writes: the chosen path with ".corvane-part-" and the ID.
std::string downloadTempPath(const std::string& localPath, const std::string& transferID);

// The events of a download of the remote file of `size` bytes.
TransferEvents downloadEvents(const TransferRun& run, const std::string& remotePath, std::int64_t size);

// Sends the transfer's events, the final one included; leaves no temporary file.
void downloadFile(const TransferRun& run, const std::string& remotePath, const std::string& localPath,
                  std::int64_t size);

}  // namespace veltra::files
