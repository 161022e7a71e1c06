// The core-hour ledger file in the remote home, read and appended to through
// the home-confined SFTP client.
#pragma once

#include <string>
#include <string_view>

#include "accounting/core_hour_ledger.hpp"
#include "remote/sftp_client.hpp"

namespace veltra::accounting {

// home/.veltra/core-hour-quota.jsonl
std::string coreHourLedgerPath(std::string_view home);

// The cluster's entries. A missing, unreadable, oversized file or one that is
// no regular file (a link, a directory) gives an unconfigured ledger whose
// message says why.
CoreHourLedger readCoreHourLedger(remote::SFTPClient& client, std::string_view path, std::string_view clusterName);

}  // namespace veltra::accounting
