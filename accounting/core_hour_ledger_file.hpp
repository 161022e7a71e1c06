// The core-hour ledger file in the remote home, read and appended to through
// the home-confined SFTP client.
#pragma once

#include <string>
#include <string_view>

#include "accounting/core_hour_ledger.hpp"
#include "common/result.hpp"
#include "remote/sftp_client.hpp"

namespace veltra::accounting {

// home/.veltra/core-hour-quota.jsonl
std::string coreHourLedgerPath(std::string_view home);

// The cluster's entries. A missing, unreadable, oversized file or one that is
// no regular file (a link, a directory) gives an unconfigured ledger whose
// message says why.
CoreHourLedger readCoreHourLedger(remote::SFTPClient& client, std::string_view path, std::string_view clusterName);

// Makes home/.veltra when it is missing and sets it to 0700; refuses one that
// is a symbolic link or no directory. Gives the ledger's path in it.
Result<std::string> ensureCoreHourLedgerDirectory(remote::SFTPClient& client, std::string_view home);

// Appends `line` (ended by a line feed) to the ledger, creating it when
// missing; the file is set to 0600. A ledger that is a symbolic link or no
// regular file is refused. When the file does not end in a line feed (an
// earlier append was cut off), a line feed goes first.
Status appendCoreHourLedgerLine(remote::SFTPClient& client, std::string_view path, std::string_view line);

}  // namespace veltra::accounting
