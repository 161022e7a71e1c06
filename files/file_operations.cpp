/*
 * Carries out the file browser's work over SFTP and turns the results into JSON for the page.
 * Listing, creating, deleting and moving each begin by resolving the page's path, and the SFTP
 * calls that follow use the resolved path. A listing passes each SFTP entry through entryOf, sorts
 * the outcome and leaves the display and exact forms of names and paths to toJSON. The operations
 * keep no state between calls, so each one looks at the server afresh before it changes anything.
 */
#include "files/file_operations.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <chrono>

#include "common/posix_path.hpp"
#include "common/time_format.hpp"
#include "common/utf8.hpp"
#include "files/exact_path.hpp"
#include "files/home_paths.hpp"
#include "files/restricted_sftp.hpp"

namespace veltra::files {
namespace {

// The type is a number to compare after masking, not a set of flags: kBlock (0060000) contains the
// bits of both kDir and kChar, so testing single bits would mistake a block device for a
// directory.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kDir = 0040000;
constexpr std::uint32_t kLink = 0120000;
constexpr std::uint32_t kBlock = 0060000;
constexpr std::uint32_t kChar = 0020000;
constexpr std::uint32_t kPipe = 0010000;
constexpr std::uint32_t kSocket = 0140000;

// Builds a listing row. An ordinary entry needs no further request, while a link costs a realPath
// and, if it leads inside the home, a stat.
FileEntry entryOf(remote::SFTPClient& client, std::string_view home, const std::string& dir, remote::SFTPEntry& e) {
    FileEntry f;
    f.Path = posixPath::join(dir, e.name);
    // The name is moved out of `e`, so the path has to be joined before this.
    f.Name = std::move(e.name);
    f.Size = static_cast<std::int64_t>(e.attributes.size);
    f.Mode = modeString(e.attributes.permissions);
    f.ModifiedAt = e.attributes.modifiedAt;
    f.IsSymlink = e.attributes.isSymlink();
    if (!f.IsSymlink) {
        f.IsDir = e.attributes.isDir();
        f.CanOpen = true;
        return f;
    }
    // A link opens only when its target resolves inside the home and
    // exists (OpenSSH resolves the path of a dangling link's missing target
    // too); trouble with one link never fails the listing.
    auto real = client.realPath(f.Path);
    // Returning here leaves CanOpen and IsDir at their default of false, so the link is still
    // listed but cannot be opened.
    if (!real || !isWithinHome(home, posixPath::clean(*real))) return f;
    auto target = client.stat(posixPath::clean(*real));
    f.CanOpen = target.ok();
    f.IsDir = target && target->isDir();
    return f;
}

// An empty parent means there is nowhere further up to go. With the home /home/u, the path
// /home/u/docs/a gives /home/u/docs, and /home/u itself gives "".
std::string parentOf(std::string_view home, const std::string& path) {
    if (path == posixPath::clean(home)) return "";
    std::string up = posixPath::dir(path);
    return isWithinHome(home, up) ? up : posixPath::clean(home);
}

}  // namespace

nlohmann::json toJSON(const FileEntry& e) {
    // Built in place: a listing holds many of these.
    nlohmann::json j(nlohmann::json::value_t::object);
    j["name"] = utf8::toValid(e.Name);
    std::string shown = utf8::toValid(e.Path);
    // Valid UTF-8 without NUL is its own exact form (files/exact_path.hpp).
    const bool exact = shown == e.Path && e.Path.find('\0') == std::string::npos;
    // Set before `path`, because `shown` is copied here and moved away on the next line.
    j["rawPath"] = exact ? shown : exactPathText(e.Path);
    j["path"] = std::move(shown);
    j["size"] = e.Size;
    j["mode"] = e.Mode;
    j["modifiedAt"] = modifiedAtText(e.ModifiedAt);
    j["isDir"] = e.IsDir;
    j["isSymlink"] = e.IsSymlink;
    j["canOpen"] = e.CanOpen;
    return j;
}

std::string modifiedAtText(std::int64_t secondsSinceEpoch) {
    return formatRFC3339(std::chrono::system_clock::from_time_t(static_cast<std::time_t>(secondsSinceEpoch)), false);
}

nlohmann::json toJSON(const FileListResult& r) {
    // Starting from an explicit array makes an empty directory arrive as [] and not as null.
    nlohmann::json entries = nlohmann::json::array();
    // The json type has no reserve of its own, so the vector beneath it is reached directly.
    entries.get_ref<nlohmann::json::array_t&>().reserve(r.Entries.size());
    for (const FileEntry& e : r.Entries) entries.push_back(toJSON(e));
    return {{"home", utf8::toValid(r.Home)},        {"path", utf8::toValid(r.Path)},
            {"rawPath", exactPathText(r.Path)},     {"parent", utf8::toValid(r.Parent)},
            {"rawParent", exactPathText(r.Parent)}, {"entries", std::move(entries)}};
}

// Appends letters in a fixed order, so several may precede the nine permission characters: 0041777
// is a directory with the sticky bit and gives "dtrwxrwxrwx". The "-" appears only if no letter
// was added, so a regular file with set-user-ID, 0104755, gives "urwxr-xr-x".
std::string modeString(std::uint32_t permissions) {
    const std::uint32_t type = permissions & kTypeMask;
    std::string out;
    if (type == kDir) out += 'd';
    if (type == kLink) out += 'L';
    if (type == kBlock || type == kChar) out += 'D';
    if (type == kPipe) out += 'p';
    if (type == kSocket) out += 'S';
    if ((permissions & 04000) != 0) out += 'u';
    if ((permissions & 02000) != 0) out += 'g';
    // A character device already has its "D"; the "c" comes after the set-ID letters, so 0020666
    // gives "Dcrw-rw-rw-".
    if (type == kChar) out += 'c';
    if ((permissions & 01000) != 0) out += 't';
    if (out.empty()) out.push_back('-');
    static constexpr char kRwx[] = "rwxrwxrwx";
    // Bit 8, the owner's read permission, pairs with the first letter and bit 0 with the last:
    // 0644 gives "rw-r--r--".
    for (int bit = 8; bit >= 0; --bit) {
        out += (permissions & (1U << bit)) != 0 ? kRwx[8 - bit] : '-';
    }
    return out;
}

// Walks the name one code point at a time. Each is mapped by itself, without regard to its
// neighbours or the locale, so equal names give equal keys everywhere.
std::string lowerCaseName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
    std::size_t i = 0;
    while (i < name.size()) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x80) {  // ASCII, most names: no lookup needed
            out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            ++i;
            continue;
        }
        utf8proc_int32_t cp = 0;
        const auto n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(name.size() - i), &cp);
        // An undecodable byte is copied and only that byte is skipped, so a valid character right
        // after it is still lower-cased and the loop always advances.
        if (n <= 0) {
            out += name[i++];
            continue;
        }
        // Four bytes hold the longest UTF-8 sequence. The lower-case form may differ in length
        // from the original, so the input advances by `n` and the output grows by `m`.
        utf8proc_uint8_t encoded[4];
        const auto m = utf8proc_encode_char(utf8proc_tolower(cp), encoded);
        out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(m));
        i += static_cast<std::size_t>(n);
    }
    return out;
}

void sortFileEntries(std::vector<FileEntry>& entries) {
    // The keys are made once and an order of indices is sorted: entries are
    // moved only once, into their places.
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const FileEntry& e : entries) keys.push_back(lowerCaseName(e.Name));
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The comparison reads `entries` through the indices, so no entry may be moved until the sort
    // is done. Keys compare as unsigned bytes, which puts names starting with a non-ASCII letter
    // after those starting with an ASCII one.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (entries[a].IsDir != entries[b].IsDir) return entries[a].IsDir;
        return keys[a] < keys[b];
    });
    std::vector<FileEntry> sorted;
    sorted.reserve(entries.size());
    for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

Result<std::string> checkDirectoryName(std::string_view name) {
    std::string trimmed = utf8::trimSpace(name);
    // The checks look at the trimmed name, so " .. " is refused too. The set is given its length
    // of 2 because a plain literal would end at the NUL and leave it out.
    if (trimmed.empty() || trimmed == "." || trimmed == ".." ||
        trimmed.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        return Error("目录名称无效", ErrorKind::InvalidArgument);
    }
    return trimmed;
}

Result<FileListResult> listFiles(remote::SFTPClient& client, std::string_view home, std::string_view path) {
    auto dir = resolveExistingPath(client, home, path);
    if (!dir) return dir.error();
    // Asked before reading, so that choosing a file gets its own message and not a general read
    // failure.
    auto info = client.stat(*dir);
    if (!info) return Error::wrap("读取目录失败: ", info.error());
    if (!info->isDir()) return Error("选择的路径不是目录", ErrorKind::InvalidArgument);
    auto listed = client.readDir(*dir);
    if (!listed) return Error::wrap("读取目录失败: ", listed.error());

    FileListResult result{posixPath::clean(home), *dir, parentOf(home, *dir), {}};
    result.Entries.reserve(listed->size());
    // entryOf takes the names out of `listed`, which must not be used for them afterwards.
    for (remote::SFTPEntry& e : *listed) result.Entries.push_back(entryOf(client, home, *dir, e));
    sortFileEntries(result.Entries);
    return result;
}

Status createDirectory(remote::SFTPClient& client, std::string_view home, std::string_view parent,
                       std::string_view name) {
    auto dir = resolveExistingPath(client, home, parent);
    if (!dir) return dir.error();
    const std::string path = posixPath::join(*dir, name);
    // isWithinHome cleans the joined path first, so a name such as ".." directly under the home
    // would be caught here.
    if (!isWithinHome(home, path)) return Error("不能在用户目录之外创建目录", ErrorKind::PermissionDenied);
    if (Status made = client.makeDir(path); !made) return Error::wrap("创建目录失败: ", made.error());
    return {};
}

// Works on `path` as given, without testing it against the home, so the caller must have resolved
// it. What was removed before a failure stays removed.
Status removeRemoteEntry(remote::SFTPClient& client, const std::string& path) {
    // lstat describes a link itself; stat would report the directory behind it, and the recursion
    // would then empty the link's target.
    auto info = client.lstat(path);
    if (!info) return info.error();
    if (info->isSymlink() || !info->isDir()) return client.removeFile(path);
    auto entries = client.readDir(path);
    if (!entries) return entries.error();
    for (const remote::SFTPEntry& e : *entries) {
        if (Status removed = removeRemoteEntry(client, posixPath::join(path, e.name)); !removed) return removed;
    }
    // SFTP removes only empty directories, so this has to follow the loop.
    return client.removeDir(path);
}

Status deleteRemoteEntry(remote::SFTPClient& client, std::string_view home, std::string_view path) {
    auto entry = resolveManagedEntry(client, home, path);
    if (!entry) return entry.error();
    if (Status removed = removeRemoteEntry(client, entry->path); !removed) {
        return Error::wrap("永久删除失败: ", removed.error());
    }
    return {};
}

// Makes every check before the single rename, so a refused move leaves the server unchanged.
Result<std::string> moveRemoteEntry(remote::SFTPClient& client, std::string_view home, std::string_view source,
                                    std::string_view targetDir) {
    auto entry = resolveManagedEntry(client, home, source);
    if (!entry) return entry.error();
    auto target = resolveExistingPath(client, home, targetDir);
    if (!target) return target.error();
    auto targetInfo = client.stat(*target);
    if (!targetInfo) return Error::wrap("读取目标目录失败: ", targetInfo.error());
    if (!targetInfo->isDir()) return Error("移动目标必须是用户目录中的文件夹", ErrorKind::InvalidArgument);

    // Only a real directory can end up inside itself. A link moves as a link, wherever it points.
    if (entry->info.isDir() && !entry->info.isSymlink()) {
        auto real = client.realPath(entry->path);
        if (!real) return Error::wrap("读取源目录失败: ", real.error());
        // Compares where the directory really lies, even if its path runs through a link. Moving
        // /home/u/a to /home/u/a/b is refused, while /home/u/ab is allowed because the match ends
        // at a slash.
        if (isSameOrDescendant(posixPath::clean(*real), *target)) {
            return Error("不能将文件夹移动到它自身或它的子目录中", ErrorKind::InvalidArgument);
        }
    }
    std::string destination = posixPath::join(*target, posixPath::base(entry->path));
    // Tested before the lookup below, which would find the entry itself and report a name clash.
    if (destination == entry->path) return Error("文件或文件夹已经位于所选目标目录", ErrorKind::InvalidArgument);
    if (!isWithinHome(home, destination)) return Error("移动目标只能位于用户目录中", ErrorKind::PermissionDenied);

    // lstat also finds a link whose target is missing, so such a link counts as taking the name.
    auto existing = client.lstat(destination);
    if (existing) {
        return Error("目标目录中已存在同名文件或文件夹，客户端不会覆盖", ErrorKind::AlreadyExists);
    }
    // Only a definite "not found" lets the move go on; after another error the name might still be
    // taken.
    if (!existing.error().is(ErrorKind::NotFound)) return Error::wrap("检查移动目标失败: ", existing.error());
    if (Status moved = client.rename(entry->path, destination); !moved) {
        return Error::wrap("移动失败；如果目标位于不同文件系统，请先下载或使用在线 Shell 移动: ", moved.error());
    }
    return destination;
}

}  // namespace veltra::files
