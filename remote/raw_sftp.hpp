// SFTP spoken by the client itself on a channel of its own, for what libssh2
// has no call for: an extension request, and a directory listing with many
// READDIR requests in flight (libssh2 keeps one, so a big directory costs a
// round trip per hundred entries or so).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "remote/deadline.hpp"
#include "remote/session.hpp"
#include "remote/sftp_client.hpp"

namespace veltra::remote {

// READDIR requests a listing keeps in flight.
inline constexpr std::size_t kReadDirsInFlight = 16;

// Starts the "sftp" subsystem on the channel and exchanges INIT and VERSION;
// gives the extensions the server announces.
Result<std::vector<std::string>> startRawSFTP(Session& channel, const Deadline& deadline);

// One SFTP packet's body (everything after its length).
Result<std::string> readSFTPPacket(Session& channel, const Deadline& deadline);

// Every entry of the directory but "." and "..", in the server's order, on a
// channel started by startRawSFTP.
Result<std::vector<SFTPEntry>> listDirectory(Session& channel, std::string_view path, const Deadline& deadline);

}  // namespace veltra::remote
