/*
 * Lists, reads and saves the user templates kept in one directory under the home, over SFTP.
 * Listing first makes sure that the directory is a real one inside the home, then turns its
 * regular Markdown files into templates; trouble with a single file is stored in that template's
 * Error and does not end the listing. Saving prepares the directories, checks that the name is
 * free, writes a temporary file and renames it into place. From the write onwards, a failing step
 * also removes the temporary file. Nothing is remembered between calls, so each one asks the
 * cluster again.
 */
#include "templates/user_templates.hpp"

#include <algorithm>
#include <utility>

#include "common/client_names.hpp"
#include "common/file_names.hpp"
#include "common/posix_path.hpp"
#include "files/home_paths.hpp"

namespace veltra::templates {
namespace {

// Octal modes: the owner may list and enter the directories and read and write the files, while
// group and others get nothing.
constexpr std::uint32_t kPrivateDirectoryMode = 0700;
constexpr std::uint32_t kPrivateFileMode = 0600;
constexpr std::string_view kTooLarge = "模板文件超过 1 MiB，未加载";
// Templates are small: they are read in pieces of this size.
constexpr std::size_t kReadPiece = 64 * 1024;

std::string templateDirectoryOf(std::string_view home) {
    return posixPath::join(home, clientNames::userTemplateDirectory());
}

JobTemplate userTemplate(TemplateSFTPReader& sftp, const std::string& directory, const remote::SFTPEntry& entry) {
    JobTemplate t;
    t.Name = templateName(entry.name);
    // The listed size saves fetching a file that is too large. The reader counts the bytes again,
    // because the file can grow after the listing.
    if (entry.attributes.size > kMaxUserTemplateBytes) {
        t.Error = std::string(kTooLarge);
    } else if (auto text = readRemoteTemplateFile(sftp, posixPath::join(directory, entry.name)); !text) {
        t.Error = text.error().message();
    } else {
        t = parseJobTemplate(entry.name, *text);
    }
    // Comes after the branches because parsing replaces the whole of t, and because entries with
    // an error need their source and ID as well.
    setTemplateSource(t, kUserSource, entry.name);
    return t;
}

// Removes the temporary file of a save that failed; the save's own error is
// what the user needs to see.
Error discardTemporary(TemplateSFTP& sftp, const std::string& temporary, Error error) {
    (void)sftp.removeFile(temporary);
    return error;
}

}  // namespace

Result<std::vector<JobTemplate>> readUserJobTemplates(TemplateSFTPReader& sftp, std::string_view home) {
    const std::string directory = templateDirectoryOf(home);
    auto info = sftp.lstat(directory);
    if (!info) {
        // A user who has never saved a template has no directory, so this is an empty list and not
        // an error.
        if (info.error().is(ErrorKind::NotFound)) return std::vector<JobTemplate>{};
        return Error::wrap("检查模板目录失败: ", info.error());
    }
    if (info->isSymlink() || !info->isDir()) {
        return Error(clientNames::userTemplateDirectory() + " 必须是用户目录中的普通目录", ErrorKind::InvalidArgument);
    }
    // The lstat above judges only the last part of the path. A link higher up, such as .veltra
    // itself, shows only once the path is resolved, and from here on the resolved path that passed
    // the check is used.
    auto real = sftp.realPath(directory);
    if (!real) return Error::wrap("解析模板目录失败: ", real.error());
    const std::string resolved = posixPath::clean(*real);
    if (!files::isWithinHome(home, resolved)) {
        return Error("用户模板目录指向用户目录之外，已阻止读取", ErrorKind::PermissionDenied);
    }
    auto entries = sftp.readDir(resolved);
    if (!entries) return Error::wrap("读取模板目录失败: ", entries.error());

    std::vector<JobTemplate> templates;
    for (const remote::SFTPEntry& entry : *entries) {
        // Counts the templates kept, so entries skipped below do not use up the limit.
        if (templates.size() == kMaxUserTemplates) break;
        if (!entry.attributes.isRegular() || !hasMarkdownExtension(entry.name)) continue;
        templates.push_back(userTemplate(sftp, resolved, entry));
    }
    return templates;
}

Result<std::string> readRemoteTemplateFile(TemplateSFTPReader& sftp, std::string_view path) {
    auto file = sftp.openRead(path);
    if (!file) return Error::wrap("模板文件无法读取: ", file.error());
    // One byte more than allowed tells a file at the limit from a larger one.
    std::string text;
    // With pieces of 65536 bytes, sixteen full reads reach the limit of 1048576. One more round
    // then asks for a single byte: none means the file fits, one makes 1048577 and ends the loop
    // with a refusal.
    while (text.size() <= kMaxUserTemplateBytes) {
        const std::size_t length = text.size();
        text.resize(std::min(length + kReadPiece, kMaxUserTemplateBytes + 1));
        auto n = (*file)->read(text.data() + length, text.size() - length);
        if (!n) return Error::wrap("模板文件无法读取: ", n.error());
        // A read may return less than was asked for; cutting the text back lets the next round go
        // on right after the bytes received.
        text.resize(length + *n);
        if (*n == 0) break;
    }
    (void)(*file)->close();
    if (text.size() > kMaxUserTemplateBytes) return Error(std::string(kTooLarge), ErrorKind::InvalidArgument);
    return text;
}

Status ensureRemoteTemplateDirectory(TemplateSFTP& sftp, std::string_view path) {
    auto info = sftp.lstat(path);
    if (!info && info.error().is(ErrorKind::NotFound)) {
        if (auto made = sftp.makeDir(path, kPrivateDirectoryMode); !made)
            return Error::wrap("创建用户模板目录失败: ", made.error());
        // Asked again so that a directory just made passes the same checks as one that was already
        // there.
        info = sftp.lstat(path);
    }
    if (!info) return Error::wrap("检查用户模板目录失败: ", info.error());
    if (info->isSymlink() || !info->isDir()) {
        return Error("用户模板目录必须是用户目录中的普通目录", ErrorKind::InvalidArgument);
    }
    // Applies to existing directories too, so one with a wider mode is narrowed.
    if (auto set = sftp.setPermissions(path, kPrivateDirectoryMode); !set) {
        return Error::wrap("设置用户模板目录权限失败: ", set.error());
    }
    return {};
}

Result<std::string> ensureUserJobTemplateDirectory(TemplateSFTP& sftp, std::string_view home) {
    const std::string directory = templateDirectoryOf(home);
    // The parent goes first, since an SFTP mkdir creates one level only.
    if (auto parent = ensureRemoteTemplateDirectory(sftp, posixPath::dir(directory)); !parent) return parent.error();
    if (auto made = ensureRemoteTemplateDirectory(sftp, directory); !made) return made.error();
    return directory;
}

Result<JobTemplate> saveUserJobTemplate(TemplateSFTP& sftp, std::string_view home, const PreparedUserTemplate& prepared,
                                        std::chrono::system_clock::time_point now) {
    auto directory = ensureUserJobTemplateDirectory(sftp, home);
    if (!directory) return directory.error();
    const std::string target = posixPath::join(*directory, prepared.fileName);
    if (!files::isWithinHome(home, target)) {
        return Error("用户模板只能保存在用户目录中", ErrorKind::PermissionDenied);
    }
    // Finding the entry is the failure here, and only NotFound lets the save go on. A file that
    // appears after this check is left to the rename to refuse.
    if (auto existing = sftp.lstat(target); existing) {
        return Error("用户模板“" + prepared.parsed.Name + "”已存在，请使用其他名称", ErrorKind::AlreadyExists);
    } else if (!existing.error().is(ErrorKind::NotFound)) {
        return Error::wrap("检查同名模板失败: ", existing.error());
    }

    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // For LAMMPS.md this gives a name like ".LAMMPS.md.1700000000123456789.tmp". It does not end
    // in ".md", so a listing made during the save passes over it.
    const std::string temporary = posixPath::join(
        *directory, fileNames::temporaryName(".", prepared.fileName, "." + std::to_string(nanoseconds) + ".tmp"));
    auto file = sftp.createExclusive(temporary, kPrivateFileMode);
    // No removal here: if the exclusive create fails, a file under that name is not this save's
    // own.
    if (!file) return Error::wrap("创建用户模板失败: ", file.error());
    if (auto written = (*file)->write(prepared.document); !written) {
        (void)(*file)->close();
        return discardTemporary(sftp, temporary, Error::wrap("写入用户模板失败: ", written.error()));
    }
    // Checked because a server may report a failed write only on close; renaming before that could
    // publish an incomplete document.
    if (auto closed = (*file)->close(); !closed) {
        return discardTemporary(sftp, temporary, Error::wrap("保存用户模板失败: ", closed.error()));
    }
    // Set before the rename, so the template never shows under its final name with another mode.
    if (auto set = sftp.setPermissions(temporary, kPrivateFileMode); !set) {
        return discardTemporary(sftp, temporary, Error::wrap("设置用户模板权限失败: ", set.error()));
    }
    if (auto renamed = sftp.rename(temporary, target); !renamed) {
        return discardTemporary(sftp, temporary, Error::wrap("完成用户模板保存失败: ", renamed.error()));
    }
    return prepared.parsed;
}

}  // namespace veltra::templates
