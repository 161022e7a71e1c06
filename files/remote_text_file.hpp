// Editing a remote text file in place: reading it whole, and saving it back
// through a temporary file in the same directory that is renamed over it,
// only while the file is still the version that was read.
//
// The version is the file's modification time in whole seconds, as SFTP
// gives it and the page shows it (`modifiedAt`); another program's change
// within the same second as the version read is not seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "remote/sftp_client.hpp"

namespace veltra::files {

// The largest file the editor opens, and the largest content it saves.
inline constexpr std::size_t kMaxEditableBytes = 5 * 1024 * 1024;

// On the wire: `content`, `size`, `modifiedAt` (local RFC 3339, as for a
// FileEntry) and `mode` (the mode string of a FileEntry).
struct RemoteTextFile {
    std::string Content;
    std::int64_t Size = 0;
    std::int64_t ModifiedAt = 0;  // seconds since the epoch
    std::string Mode;
};

// On the wire: `modifiedAt`, the saved file's new version.
struct RemoteTextFileSaved {
    std::int64_t ModifiedAt = 0;
};

nlohmann::json toJSON(const RemoteTextFile& file);
nlohmann::json toJSON(const RemoteTextFileSaved& saved);

// True for UTF-8 text: well-formed sequences only, and no NUL byte.
bool isEditableText(std::string_view bytes);

// What a save writes, checked before anything remote happens: the content
// (at most kMaxEditableBytes of UTF-8 text) and the version it replaces.
struct TextFileSave {
    std::string Content;
    std::int64_t ExpectedModifiedAt = 0;
};
Result<TextFileSave> checkTextFileSave(std::string content, std::string_view expectedModifiedAt);

// A regular file inside the home (links followed as for a download) of at
// most kMaxEditableBytes of UTF-8 text. The path is the page's exact form.
Result<RemoteTextFile> readRemoteTextFile(remote::SFTPClient& client, std::string_view home, std::string_view path);

// Writes the content to a temporary file beside the file, gives it the
// file's mode (and the owner's read bit) and renames it over the file, unless
// the file has gone, is no regular file, or its version is not the one
// expected. The file itself is touched only by that rename; the temporary
// file is removed on every failure.
Result<RemoteTextFileSaved> writeRemoteTextFile(remote::SFTPClient& client, std::string_view home,
                                                std::string_view path, const TextFileSave& save);

}  // namespace veltra::files
