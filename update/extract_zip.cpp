/*
 * Unpacks an update ZIP with libzip and gives up on the whole archive at the first entry that
 * breaks a rule. For each entry extractUpdateZIP settles the name, then whether to skip it, then
 * its kind and the running total of declared sizes, and only then touches the disk; writeEntry
 * copies the data and holds them to the declared size. Files already written stay behind after a
 * failure, so clearing the destination is left to the caller.
 */
#include "update/extract_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "common/local_dirs.hpp"
#include "common/os_error.hpp"
#include "common/posix_path.hpp"

namespace veltra::update {
namespace {

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using Entry = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

// The archive library's error codes in the user's words.
std::string zipErrorText(int code) {
    switch (code) {
        case ZIP_ER_NOENT: return "文件不存在";
        case ZIP_ER_OPEN: return "无法打开文件";
        case ZIP_ER_READ: return "读取文件失败";
        case ZIP_ER_SEEK: return "定位文件失败";
        case ZIP_ER_NOZIP: return "文件不是 ZIP 压缩包";
        case ZIP_ER_INCONS: return "压缩包结构不一致";
        case ZIP_ER_CRC: return "CRC 校验失败";
        case ZIP_ER_COMPNOTSUPP: return "不支持的压缩方法";
        // The three encryption codes share one message: no password is set here, so such an entry
        // cannot be read.
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD: return "不支持加密的压缩包";
        case ZIP_ER_EOF: return "数据提前结束";
        case ZIP_ER_ZLIB: return "解压数据失败";
        case ZIP_ER_MEMORY: return "内存不足";
        default: return "压缩包错误（错误码 " + std::to_string(code) + "）";
    }
}

Error entryError(const std::string& name, const std::string& reason) {
    return Error("读取压缩包条目 " + name + " 失败: " + reason);
}
Error entryError(const std::string& name, zip_error_t* error) {
    return entryError(name, zipErrorText(zip_error_code_zip(error)));
}

struct EntryKind {
    bool directory = false;
    bool symlink = false;
    mode_t permissions = 0;  // 0: none recorded
};

// What the entry's external attributes say, read the way the system that
// wrote them meant: Unix modes in the upper 16 bits, or MS-DOS attributes.
EntryKind kindOf(zip_t* archive, zip_uint64_t index, const std::string& rawName) {
    // When the attributes cannot be read or come from another system, these defaults stand and
    // only the name can mark a directory.
    EntryKind kind;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0) {
        if (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_OS_X) {
            // 0x81ED0000 gives 0100755, a regular file with permissions 0755. The mask 0777 below
            // drops the setuid, setgid and sticky bits.
            const auto mode = static_cast<mode_t>(attributes >> 16);
            kind.directory = S_ISDIR(mode);
            kind.symlink = S_ISLNK(mode);
            kind.permissions = mode & 0777;
        } else if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT) {
            kind.directory = (attributes & 0x10) != 0;
            kind.permissions = (attributes & 0x01) != 0 ? 0444 : 0666;
        }
    }
    // Needs the raw name, because the cleaned one has lost its trailing separator.
    if (!rawName.empty() && (rawName.back() == '/' || rawName.back() == '\\')) kind.directory = true;
    return kind;
}

// Copies the entry's data into a new file. The data must end exactly at the
// declared size: each read asks for one byte more than is left, and the last
// read, which finds the end, is where the library checks the CRC.
Status writeEntry(zip_t* archive, zip_uint64_t index, const std::string& name, std::uint64_t declared,
                  const std::string& output, mode_t permissions) {
    Entry entry(zip_fopen_index(archive, index, 0), zip_fclose);
    if (!entry) return entryError(name, zip_get_error(archive));
    // O_NOFOLLOW makes the open fail if the last component is a symbolic link. The mode counts
    // only when the file is created, and passes through the umask.
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                          permissions == 0 ? 0644 : permissions);
    if (fd < 0) return osError("open", output, errno);
    constexpr std::uint64_t kBuffer = 256 * 1024;
    Status result;
    std::unique_ptr<char[]> buf(new char[kBuffer]);
    for (std::uint64_t copied = 0; result.ok();) {
        // With 7 bytes declared, the first read asks for 8 and gets 7; the second asks for 1 and
        // gets 0. The subtraction cannot go below zero, because copied > declared ends the loop.
        const zip_int64_t n = zip_fread(entry.get(), buf.get(), std::min(kBuffer, declared - copied + 1));
        if (n < 0) {
            result = entryError(name, zip_file_get_error(entry.get()));
            break;
        }
        if (n == 0) {
            if (copied != declared) result = entryError(name, zipErrorText(ZIP_ER_EOF));
            break;
        }
        copied += static_cast<std::uint64_t>(n);
        if (copied > declared) {
            result = entryError(name, "数据超过声明的大小");
            break;
        }
        // write may take fewer bytes than offered, so it repeats until n are out. After a failure
        // the break leaves only this loop; the error in result then ends the outer one.
        for (zip_int64_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buf.get() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                result = osError("write", output, errno);
                break;
            }
            done += w;
        }
    }
    // close can report a write error that surfaced late; an earlier error takes precedence.
    if (::close(fd) != 0 && result.ok()) result = osError("close", output, errno);
    // release keeps the deleter from closing the entry a second time and lets the return code be
    // read.
    if (const int closed = zip_fclose(entry.release()); closed != 0 && result.ok()) {
        result = entryError(name, zipErrorText(closed));
    }
    return result;
}

}  // namespace

std::optional<std::string> safeZIPEntryName(std::string name) {
    // Separators are unified first, so that a\..\..\veltra cleans to ../veltra and is caught,
    // while docs/../veltra cleans to veltra and passes.
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    const std::string cleaned = posixPath::clean(name);
    const bool drive = cleaned.size() >= 2 && cleaned[1] == ':' &&
                       ((cleaned[0] >= 'A' && cleaned[0] <= 'Z') || (cleaned[0] >= 'a' && cleaned[0] <= 'z'));
    // The slash in "../" lets a name such as ..data through. A share such as \\server\share has
    // become //server/share and counts as absolute.
    if (cleaned == "." || cleaned == ".." || cleaned.starts_with("../") || posixPath::isAbsolute(cleaned) || drive) {
        return std::nullopt;
    }
    return cleaned;
}

bool skippedZIPEntry(const std::string& cleaned) {
    // The whole first component is compared, so __MACOSX2/a is kept; "._" is looked for in the
    // last component alone, so ._dir/a is kept too.
    return cleaned.substr(0, cleaned.find('/')) == "__MACOSX" || posixPath::base(cleaned).starts_with("._");
}

Result<std::vector<std::string>> extractUpdateZIP(const std::string& archivePath, const std::string& destination) {
    int openError = 0;
    // ZIP_CHECKCONS: each entry's local header must declare what the central
    // directory declares, and no entry may reach into the central directory.
    const Archive archive(zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &openError), zip_discard);
    if (!archive) return Error("打开更新压缩包失败: " + zipErrorText(openError));
    if (Status made = makeDirectories(destination, 0700); !made) return made.error();

    std::vector<std::string> files;
    std::uint64_t declared = 0;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) {
            return Error("读取更新压缩包失败: " + zipErrorText(zip_error_code_zip(zip_get_error(archive.get()))));
        }
        const std::string rawName = st.name;
        const std::optional<std::string> name = safeZIPEntryName(rawName);
        if (!name) return Error("更新压缩包包含不安全路径");
        // The name is judged before this skip, so __MACOSX/../../x still refuses the archive.
        // Links and sizes are judged after it, so skipped entries are held to neither rule.
        if (skippedZIPEntry(*name)) continue;
        const EntryKind kind = kindOf(archive.get(), i, rawName);
        if (kind.symlink) return Error("更新压缩包不允许包含符号链接");
        // Directories count too. The total is tested before this entry is written, and a total of
        // exactly kMaxUnpackedSize passes.
        declared += (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
        if (declared > kMaxUnpackedSize) return Error("更新解压后的文件大小超过限制");

        const std::string output = posixPath::join(destination, *name);
        if (kind.directory) {
            if (Status made = makeDirectories(output, 0755); !made) return made.error();
            continue;
        }
        // An archive need not list the parent directories of its files.
        if (Status made = makeDirectories(posixPath::dir(output), 0755); !made) return made.error();
        if (Status written = writeEntry(archive.get(), i, *name, st.size, output, kind.permissions); !written) {
            return written.error();
        }
        files.push_back(output);
    }
    if (files.empty()) return Error("更新压缩包中没有可安装文件");
    return files;
}

}  // namespace veltra::update
