#include "files/restricted_sftp.hpp"

#include "common/posix_path.hpp"
#include "common/utf8.hpp"
#include "files/exact_path.hpp"
#include "files/home_paths.hpp"
#include "remote/connection.hpp"

namespace veltra::files {

Result<std::string> readRemoteHome(remote::CommandRunner& commands, std::chrono::milliseconds limit) {
    auto printed = commands.Run("printf '%s' \"$HOME\"", limit);
    if (!printed) {
        // A connection that has gone says so; anything else is the home's fault.
        if (printed.error().is(ErrorKind::ConnectionClosed)) return printed.error();
        return Error("无法确定远端用户目录", printed.error().kind());
    }
    std::string home = utf8::trimSpace(*printed);
    if (home.empty()) return Error("无法确定远端用户目录");
    return home;
}

Result<RestrictedSFTP> openRestrictedSFTP(remote::RemoteConnection& connection, std::chrono::milliseconds limit) {
    auto ssh = connection.SSHClient();
    if (!ssh) return ssh.error();
    // $HOME is asked for before the SFTP channel opens: holding that channel
    // while waiting for a second one could, with every channel slot taken
    // by callers doing the same, wait forever. A server that does not answer
    // the command is not asked for anything more.
    auto printed = readRemoteHome(connection, limit);
    if (!printed) return printed.error();
    auto client = (*ssh)->openSFTP(remote::deadlineAfter(limit), limit);
    if (!client) return Error::wrap("启动 SFTP 失败: ", remote::friendlyRemoteError(client.error(), limit));

    // Every early return below closes the client with it.
    auto real = (*client)->realPath(*printed);
    if (!real) return Error::wrap("无法读取远端用户目录: ", real.error());
    std::string home = posixPath::clean(*real);
    if (home == "/" || !posixPath::isAbsolute(home)) {
        return Error("为保护集群文件，文件管理不允许使用根目录作为用户目录", ErrorKind::PermissionDenied);
    }
    return RestrictedSFTP{std::move(client).value(), std::move(home)};
}

namespace {

Error linkOutOfHome() { return Error("该软链接指向用户目录之外，已阻止访问", ErrorKind::PermissionDenied); }

}  // namespace

Result<std::string> resolveExistingPath(remote::SFTPClient& client, std::string_view home, std::string_view requested) {
    auto bytes = pathFromPage(requested);
    if (!bytes) return bytes.error();
    const std::string path = utf8::trimSpace(*bytes).empty() ? posixPath::clean(home) : posixPath::clean(*bytes);
    if (!isWithinHome(home, path)) return Error("文件管理仅允许访问用户目录", ErrorKind::PermissionDenied);
    auto real = client.realPath(path);
    if (!real) return Error::wrap("路径不存在或无法访问: ", real.error());
    std::string resolved = posixPath::clean(*real);
    if (!isWithinHome(home, resolved)) return linkOutOfHome();
    // OpenSSH canonicalises a missing last element (and a dangling link's
    // target) instead of failing, so existence is checked here.
    if (auto entry = client.lstat(resolved); !entry && entry.error().is(ErrorKind::NotFound)) {
        return Error::wrap("路径不存在或无法访问: ", entry.error());
    }
    return resolved;
}

Result<std::string> followLinkInsideHome(remote::SFTPClient& client, std::string_view home, std::string_view path) {
    auto real = client.realPath(path);
    if (!real) return Error::wrap("路径不存在或无法访问: ", real.error());
    std::string target = posixPath::clean(*real);
    if (!isWithinHome(home, target)) return linkOutOfHome();
    return target;
}

Result<ManagedEntry> resolveManagedEntry(remote::SFTPClient& client, std::string_view home,
                                         std::string_view requested) {
    auto cleaned = cleanManagedEntryPath(home, requested);
    if (!cleaned) return cleaned.error();
    auto parent = client.realPath(posixPath::dir(*cleaned));
    if (!parent) return Error::wrap("源文件所在目录不存在或无法访问: ", parent.error());
    const std::string realParent = posixPath::clean(*parent);
    if (!isWithinHome(home, realParent)) return Error("文件操作仅允许在用户目录中进行", ErrorKind::PermissionDenied);
    std::string path = posixPath::join(realParent, posixPath::base(*cleaned));
    if (!isWithinHome(home, path) || path == posixPath::clean(home)) {
        return Error("不能操作用户目录本身", ErrorKind::InvalidArgument);
    }
    auto info = client.lstat(path);
    if (!info) return Error::wrap("文件或文件夹不存在: ", info.error());
    return ManagedEntry{std::move(path), *info};
}

}  // namespace veltra::files
