// SFTP confined to the user's home directory: opening a client together with
// the home it is confined to, and resolving the paths the page sends.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "remote/command_runner.hpp"
#include "remote/remote_errors.hpp"
#include "remote/sftp_client.hpp"

namespace veltra::remote {
class RemoteConnection;
}

namespace veltra::files {

struct RestrictedSFTP {
    std::unique_ptr<remote::SFTPClient> client;  // closed when this goes
    std::string home;                            // absolute, clean, free of links, never "/"
};

// $HOME as the login shell prints it, trimmed: "无法确定远端用户目录" (with
// the failure's kind) when it prints none or the command fails, a lost
// connection's own error when the connection has gone.
Result<std::string> readRemoteHome(remote::CommandRunner& commands, std::chrono::milliseconds limit);

// Opens an SFTP client on the connection and establishes the real home
// directory; `limit` bounds the remote `printf` of $HOME, the opening, and
// then each request of the client.
Result<RestrictedSFTP> openRestrictedSFTP(remote::RemoteConnection& connection,
                                          std::chrono::milliseconds limit = remote::kCommandTimeout);

// The real path of an existing file or directory inside the home; a blank
// request means the home. Links are followed and must stay inside. The
// request is the page's exact form of the path (files/exact_path.hpp).
Result<std::string> resolveExistingPath(remote::SFTPClient& client, std::string_view home, std::string_view requested);

// The real path that a link found inside the home leads to, which must lie
// inside the home too: "路径不存在或无法访问: …" when it leads nowhere,
// "该软链接指向用户目录之外，已阻止访问" when it leads out.
Result<std::string> followLinkInsideHome(remote::SFTPClient& client, std::string_view home, std::string_view path);

struct ManagedEntry {
    std::string path;
    remote::SFTPAttributes info;  // from Lstat: a final link is the entry itself
};

// An entry strictly inside the home that is itself deleted or moved: its
// directory is resolved, its final element is not followed. The request is
// an exact form, as for resolveExistingPath.
Result<ManagedEntry> resolveManagedEntry(remote::SFTPClient& client, std::string_view home, std::string_view requested);

}  // namespace veltra::files
