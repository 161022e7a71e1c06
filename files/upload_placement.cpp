/*
 * Puts a finished temporary file under its target name with the least risk to what is there. A new
 * target takes one plain rename; a replaced one first passes its permissions to the temporary
 * file, then tries posix-rename, and falls back to a sequence of plain renames when that fails.
 */
#include "files/upload_placement.hpp"

namespace veltra::files {
namespace {

Error renameFailed(const Placement& p, const Error& cause) {
    return Error::wrap(std::string(p.failedWork) + "，文件未能改名到位: ", cause);
}

// Without posix-rename: the old target moves aside, the new file takes its
// name, and the old one comes back if that fails.
Status replaceByPlainRenames(const PlacementCalls& calls, const Placement& p, const Error& posixFailure) {
    // If the old target can't be moved aside, nothing has changed yet, so the posix-rename failure
    // is reported as the cause.
    if (Status aside = calls.rename(p.targetPath, p.asidePath); !aside) return renameFailed(p, posixFailure);
    Status placed = calls.rename(p.tempPath, p.targetPath);
    // The result of the removal is ignored: the new file is in place, and a leftover aside file
    // doesn't make the upload a failure.
    if (placed) {
        (void)calls.remove(p.asidePath);
        return {};
    }
    // When the way back fails too, the old content exists only at the aside path, so the message
    // has to name it.
    if (Status back = calls.rename(p.asidePath, p.targetPath); !back) {
        return Error(renameFailed(p, placed.error()).message() + "；原文件已保存为 " + p.asidePath);
    }
    return renameFailed(p, placed.error());
}

}  // namespace

PlacementCalls placementCallsOf(remote::SFTPClient& client) {
    return {[&client](std::string_view from, std::string_view to) { return client.posixRename(from, to); },
            [&client](std::string_view from, std::string_view to) { return client.rename(from, to); },
            [&client](std::string_view path) { return client.removeFile(path); },
            [&client](std::string_view path, std::uint32_t mode) { return client.setPermissions(path, mode); }};
}

Status placeUpload(const PlacementCalls& calls, const Placement& p) {
    if (!p.replacedMode) {
        if (Status renamed = calls.rename(p.tempPath, p.targetPath); !renamed) return renameFailed(p, renamed.error());
        return {};
    }
    // Done before the rename so the target never appears with the temporary file's own mode. The
    // mask keeps the nine permission bits: 0100644 gives 0644, and 04755 gives 0755.
    if (Status kept = calls.setPermissions(p.tempPath, *p.replacedMode & 0777U); !kept) {
        return Error::wrap(std::string(p.failedWork) + "，无法保留原文件的权限: ", kept.error());
    }
    Status replaced = calls.posixRename(p.tempPath, p.targetPath);
    if (replaced) return {};
    return replaceByPlainRenames(calls, p, replaced.error());
}

}  // namespace veltra::files
