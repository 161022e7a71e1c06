// The file browser's operations on the home directory: listing, creating a
// directory, deleting an entry with everything below it, and moving one.
// Every path from the page is resolved inside the home before it is used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "remote/sftp_client.hpp"

namespace veltra::files {

// `Name` and `Path` hold the remote bytes as they are. On the wire `name`
// and `path` are their display text (invalid UTF-8 shown as U+FFFD), and
// `rawPath` is the exact form of the path (files/exact_path.hpp) that every
// operation on the entry takes.
struct FileEntry {
    std::string Name;
    std::string Path;
    std::int64_t Size = 0;
    std::string Mode;
    std::int64_t ModifiedAt = 0;  // seconds since the epoch; sent as local RFC 3339
    bool IsDir = false;
    bool IsSymlink = false;
    bool CanOpen = false;
};

// On the wire: `home`, `path` and `parent` as display text, `rawPath` and
// `rawParent` as exact forms.
struct FileListResult {
    std::string Home;
    std::string Path;
    std::string Parent;
    std::vector<FileEntry> Entries;
};

nlohmann::json toJSON(const FileEntry& entry);
// A modification time as the page gets it: local RFC 3339, whole seconds.
std::string modifiedAtText(std::int64_t secondsSinceEpoch);
nlohmann::json toJSON(const FileListResult& result);

// Type letters ("d", "L", "D", "p", "S", "u", "g", "c", "t", or "-") and the
// nine permission characters: -rw-r--r--, drwxr-xr-x, Dcrw-rw-rw-.
std::string modeString(std::uint32_t permissions);

// The name with every letter mapped to its Unicode lower case; bytes that
// are not valid UTF-8 stay as they are.
std::string lowerCaseName(std::string_view name);

// Directories first, then by lower-cased name byte-wise; stable.
void sortFileEntries(std::vector<FileEntry>& entries);

// The trimmed name of a new directory, or "目录名称无效".
Result<std::string> checkDirectoryName(std::string_view name);

Result<FileListResult> listFiles(remote::SFTPClient& client, std::string_view home, std::string_view path);
// `name` as checkDirectoryName gave it.
Status createDirectory(remote::SFTPClient& client, std::string_view home, std::string_view parent,
                       std::string_view name);
Status deleteRemoteEntry(remote::SFTPClient& client, std::string_view home, std::string_view path);
// The entry's new path.
Result<std::string> moveRemoteEntry(remote::SFTPClient& client, std::string_view home, std::string_view source,
                                    std::string_view targetDir);

// Removes one entry and, for a directory, everything below it, depth first.
// A symbolic link is removed itself, never followed. Stops at the first failure.
Status removeRemoteEntry(remote::SFTPClient& client, const std::string& path);

}  // namespace veltra::files
