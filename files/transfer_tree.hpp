// The files and folders a transfer of many entries copies: the chosen
// entries and everything below them, each with its path below the
// destination by the entries' exact names.
//
// Remote trees stay confined to the home as single files do: a link is
// followed only where its target lies inside the home, and never to a folder
// that holds it (which would loop). What is not copied is listed with the
// reason.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "remote/sftp_client.hpp"

namespace veltra::files {

struct TreeEntry {
    std::string source;    // the exact path it is read from
    std::string relative;  // below the destination, "/"-separated exact names
    bool isDir = false;
    std::int64_t size = 0;
    std::int64_t modifiedAt = 0;  // seconds since the epoch
};

struct TransferTree {
    std::vector<TreeEntry> entries;    // a folder before what it holds
    std::vector<std::string> skipped;  // "path: reason", as the user reads them
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};

// A chosen remote entry: its real path (resolved inside the home) and the
// name it takes below the destination.
struct RemoteRoot {
    std::string path;
    std::string name;
};

// Lists below the roots over SFTP; fails only when the walk is cancelled or
// a root cannot be read.
Result<TransferTree> walkRemoteTree(remote::SFTPClient& client, std::string_view home,
                                    const std::vector<RemoteRoot>& roots, std::stop_token token);

// Lists below local paths, following local links but none that loops.
Result<TransferTree> walkLocalTree(const std::vector<std::string>& roots, std::stop_token token);

// "path: reason" for a list of what was not copied.
std::string skippedLine(std::string_view relative, std::string_view reason);

}  // namespace veltra::files
