/*
 * Reads and appends to the core-hour ledger over SFTP, leaving the format of its lines to the
 * ledger's own functions. Paths are examined with lstat, which does not follow a link, before
 * anything is opened. Reading turns each failure into a ledger with a message, while the writing
 * functions return an error. A writer calls ensureCoreHourLedgerDirectory first and passes the
 * path it gives to appendCoreHourLedgerLine, which does not create the directory.
 */
#include "accounting/core_hour_ledger_file.hpp"

#include <optional>

#include "common/client_names.hpp"
#include "common/posix_path.hpp"

namespace veltra::accounting {
namespace {

// Both modes give access to the owner alone.
constexpr std::uint32_t kLedgerDirectoryMode = 0700;
constexpr std::uint32_t kLedgerFileMode = 0600;

// The last byte of a file of `size` bytes (size > 0).
Result<char> lastByte(remote::SFTPClient& client, std::string_view path, std::uint64_t size) {
    auto file = client.openRead(path);
    if (!file) return file.error();
    if (Status s = (*file)->seek(size - 1); !s) return s.error();
    char byte = 0;
    auto n = (*file)->read(&byte, 1);
    (void)(*file)->close();
    if (!n) return n.error();
    // The size came from an earlier lstat, so the file may have been cut since and have no byte at
    // this place.
    if (*n != 1) return Error("文件在读取时变短了");
    return byte;
}

}  // namespace

std::string coreHourLedgerPath(std::string_view home) {
    return posixPath::join(posixPath::join(home, clientNames::kDataDirectory), clientNames::kCoreHourLedgerFile);
}

CoreHourLedger readCoreHourLedger(remote::SFTPClient& client, std::string_view path, std::string_view clusterName) {
    // The file is found through its directory: a link there would lead the read out of the home.
    if (auto directory = client.lstat(posixPath::dir(path)); directory && !directory->isDir()) {
        return ledgerDirectoryNotPlain();
    }
    // A failed lstat of the directory is passed over above; this one then gives the reason, such
    // as a missing file.
    auto info = client.lstat(path);
    if (!info) return unreadableLedger(info.error());
    if (!info->isRegular()) return ledgerNotARegularFile();
    if (info->size > kLedgerMaxBytes) return oversizedLedger();
    auto file = client.openRead(path);
    if (!file) return unopenableLedger(file.error());

    // One byte more than the limit shows a file that grew past it meanwhile.
    std::string content;
    std::optional<Error> readError;
    std::string buffer(remote::kSFTPReadBuffer, '\0');
    // The content may pass the limit by up to one buffer; parseCoreHourLedger then sees the excess
    // and gives the oversized ledger.
    while (content.size() <= kLedgerMaxBytes) {
        auto n = (*file)->read(buffer.data(), buffer.size());
        if (!n) {
            // The bytes read so far are kept, and the parser uses their whole lines.
            readError = n.error();
            break;
        }
        if (*n == 0) break;
        content.append(buffer.data(), *n);
    }
    (void)(*file)->close();
    return parseCoreHourLedger(content, clusterName, readError);
}

Result<std::string> ensureCoreHourLedgerDirectory(remote::SFTPClient& client, std::string_view home) {
    const std::string directory = posixPath::join(home, clientNames::kDataDirectory);
    auto info = client.lstat(directory);
    if (!info && info.error().is(ErrorKind::NotFound)) {
        Status made = client.makeDir(directory, kLedgerDirectoryMode);
        // Looked up again whether or not makeDir succeeded, so the checks below judge what is
        // really there.
        info = client.lstat(directory);
        // Another client may have made it meanwhile; then it is checked as found.
        if (!made && !info) return Error::wrap("创建核时配额目录失败: ", made.error());
    }
    if (!info) return Error::wrap("检查核时配额目录失败: ", info.error());
    if (!info->isDir()) return Error("核时配额目录必须是用户目录中的普通目录");
    // Also applied to a directory that existed before, whose mode may be wider.
    if (Status s = client.setPermissions(directory, kLedgerDirectoryMode); !s) {
        return Error::wrap("设置核时配额目录权限失败: ", s.error());
    }
    return coreHourLedgerPath(home);
}

Status appendCoreHourLedgerLine(remote::SFTPClient& client, std::string_view path, std::string_view line) {
    std::uint64_t size = 0;
    // The values for a missing or empty file: with size 0 no line feed is put before the entry.
    char last = '\n';
    if (auto info = client.lstat(path); info) {
        if (!info->isRegular()) return Error("核时配额路径必须是用户目录中的普通文件");
        size = info->size;
        if (size > 0) {
            auto byte = lastByte(client, path, size);
            if (!byte) return Error::wrap("检查核时配额文件失败: ", byte.error());
            last = *byte;
        }
    } else if (!info.error().is(ErrorKind::NotFound)) {
        return Error::wrap("检查核时配额文件失败: ", info.error());
    }

    auto file = client.openWrite(path, {.create = true, .append = true}, kLedgerFileMode);
    if (!file) return Error::wrap("写入核时配额记录失败: ", file.error());
    // The mode given on opening serves a new file; an existing one keeps its own, so it is set
    // here, before the entry is written.
    if (Status s = (*file)->setPermissions(kLedgerFileMode); !s) {
        (void)(*file)->close();
        return Error::wrap("设置核时配额文件权限失败: ", s.error());
    }
    // The separating line feed and the entry go out in one write call.
    if (Status s = (*file)->write(ledgerAppendBytes(size, last, line)); !s) {
        (void)(*file)->close();
        return Error::wrap("写入核时配额记录失败: ", s.error());
    }
    // A failed close is an error as well, though the line may already be in the file, so trying
    // again can add it twice.
    if (Status s = (*file)->close(); !s) return Error::wrap("保存核时配额记录失败: ", s.error());
    return {};
}

}  // namespace veltra::accounting
