// Moving a temporary file that was written on the cluster (an upload, a saved
// edit) into place over SFTP: a replaced target keeps its permission bits,
// and no outcome loses both the old and the new file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "remote/sftp_client.hpp"

namespace veltra::files {

// The remote calls placement makes (an SFTP client's, or stand-ins in tests).
struct PlacementCalls {
    std::function<Status(std::string_view from, std::string_view to)> posixRename;  // replaces a target
    std::function<Status(std::string_view from, std::string_view to)> rename;       // never replaces
    std::function<Status(std::string_view path)> remove;
    std::function<Status(std::string_view path, std::uint32_t mode)> setPermissions;
};

// The calls of an SFTP client, which outlives them.
PlacementCalls placementCallsOf(remote::SFTPClient& client);

struct Placement {
    std::string tempPath;
    std::string targetPath;
    // The permission bits of the target found when the upload started; none
    // when there was none.
    std::optional<std::uint32_t> replacedMode;
    // Where the old target waits while a plain rename replaces it.
    std::string asidePath;
    // What failed, at the head of each message ("上传失败", "保存失败").
    std::string_view failedWork = "上传失败";
};

// Moves the temporary file to the target. A target that did not exist is
// never replaced (one that appeared meanwhile stays untouched). Failures
// carry the whole message for the user; the temporary file is then still
// there for the caller to remove.
Status placeUpload(const PlacementCalls& calls, const Placement& placement);

}  // namespace veltra::files
