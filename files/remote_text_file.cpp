#include "files/remote_text_file.hpp"

#include <chrono>
#include <vector>

#include "common/client_names.hpp"
#include "common/file_names.hpp"
#include "common/posix_path.hpp"
#include "common/random_id.hpp"
#include "common/time_format.hpp"
#include "common/utf8.hpp"
#include "files/file_operations.hpp"
#include "files/restricted_sftp.hpp"
#include "files/scp_upload.hpp"
#include "files/upload_placement.hpp"

namespace veltra::files {
namespace {

// A saved file stays readable by the client that wrote it, whatever mode
// the file had; the temporary file is the owner's alone until it is placed.
constexpr std::uint32_t kOwnerRead = 0400;
constexpr std::uint32_t kTemporaryMode = 0600;

Error tooLargeToEdit() { return Error("文件超过 5 MiB，无法在此编辑", ErrorKind::InvalidArgument); }
Error notRegular() { return Error("该路径不是普通文件，无法编辑", ErrorKind::InvalidArgument); }
Error changedOnCluster() { return Error("文件已在集群上被修改，请重新打开后再保存"); }
Error goneFromCluster() { return Error("文件已在集群上被删除或移走，无法保存", ErrorKind::NotFound); }

// The file to save over, still regular and of the version expected.
Result<remote::SFTPAttributes> unchangedTarget(remote::SFTPClient& client, const std::string& path,
                                               std::int64_t expectedModifiedAt) {
    auto info = client.stat(path);
    if (!info) {
        if (info.error().is(ErrorKind::NotFound)) return goneFromCluster();
        return Error::wrap("保存文件失败: ", info.error());
    }
    if (!info->isRegular()) return notRegular();
    if (info->modifiedAt != expectedModifiedAt) return changedOnCluster();
    return info;
}

// The content and the version of the file as written to the open file.
Result<std::int64_t> writeWhole(remote::SFTPFile& file, std::string_view content) {
    if (Status written = file.write(std::string(content)); !written) return written.error();
    if (Status flushed = file.flush(); !flushed) return flushed.error();
    auto info = file.stat();
    if (!info) return info.error();
    if (info->size != content.size()) return Error("写入的字节数与内容不符");
    if (Status closed = file.close(); !closed) return closed.error();
    return info->modifiedAt;
}

}  // namespace

nlohmann::json toJSON(const RemoteTextFile& f) {
    return {{"content", f.Content}, {"size", f.Size}, {"modifiedAt", modifiedAtText(f.ModifiedAt)}, {"mode", f.Mode}};
}

nlohmann::json toJSON(const RemoteTextFileSaved& s) { return {{"modifiedAt", modifiedAtText(s.ModifiedAt)}}; }

bool isEditableText(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const utf8::Decoded d = utf8::decodeAt(bytes, i);
        if (!d.valid || d.cp == 0) return false;
        i += d.length;
    }
    return true;
}

Result<TextFileSave> checkTextFileSave(std::string content, std::string_view expectedModifiedAt) {
    if (content.size() > kMaxEditableBytes) return Error("内容超过 5 MiB，无法保存", ErrorKind::InvalidArgument);
    if (!isEditableText(content)) return Error("内容不是 UTF-8 文本，无法保存", ErrorKind::InvalidArgument);
    const auto expected = parseRFC3339(expectedModifiedAt);
    if (!expected) return Error("文件的修改时间无效，请重新打开后再保存", ErrorKind::InvalidArgument);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(*expected).time_since_epoch().count();
    return TextFileSave{std::move(content), static_cast<std::int64_t>(seconds)};
}

Result<RemoteTextFile> readRemoteTextFile(remote::SFTPClient& client, std::string_view home, std::string_view path) {
    auto resolved = resolveExistingPath(client, home, path);
    if (!resolved) return resolved.error();
    // Checked before opening: opening a named pipe would wait for a writer.
    auto info = client.stat(*resolved);
    if (!info) return Error::wrap("读取文件失败: ", info.error());
    if (!info->isRegular()) return notRegular();
    if (info->size > kMaxEditableBytes) return tooLargeToEdit();

    auto file = client.openRead(*resolved);
    if (!file) return Error::wrap("读取文件失败: ", file.error());
    std::string content;
    content.reserve(static_cast<std::size_t>(info->size));
    std::vector<char> buffer(remote::kSFTPReadBuffer);
    for (;;) {
        auto n = (*file)->read(buffer.data(), buffer.size());
        if (!n) return Error::wrap("读取文件失败: ", n.error());
        if (*n == 0) break;
        content.append(buffer.data(), *n);
        if (content.size() > kMaxEditableBytes) return tooLargeToEdit();  // it grew since
    }
    // The version handed out must be the one whose bytes were read.
    auto after = (*file)->stat();
    if (!after) return Error::wrap("读取文件失败: ", after.error());
    if (after->modifiedAt != info->modifiedAt || after->size != content.size()) {
        return Error("文件在读取过程中被修改，请稍后重新打开");
    }
    (void)(*file)->close();
    if (!isEditableText(content)) return Error("该文件不是 UTF-8 文本，无法编辑", ErrorKind::InvalidArgument);
    return RemoteTextFile{std::move(content), static_cast<std::int64_t>(after->size), after->modifiedAt,
                          modeString(after->permissions)};
}

Result<RemoteTextFileSaved> writeRemoteTextFile(remote::SFTPClient& client, std::string_view home,
                                                std::string_view path, const TextFileSave& save) {
    auto resolved = resolveExistingPath(client, home, path);
    if (!resolved) return resolved.error().is(ErrorKind::NotFound) ? goneFromCluster() : resolved.error();
    const std::string target = std::move(resolved).value();
    // Nothing is written for a file that has already changed.
    if (auto before = unchangedTarget(client, target, save.ExpectedModifiedAt); !before) return before.error();

    const std::string dir = posixPath::dir(target);
    const std::string tempPath = posixPath::join(dir, uploadTempName(randomID()));
    auto opened = client.openWrite(tempPath, {.create = true, .exclusive = true}, kTemporaryMode);
    // Saving needs the right to create a file in the directory, not only to
    // write the file: the message says which of the two is missing.
    if (!opened) return Error::wrap("保存文件失败，无法在文件所在的目录中创建临时文件: ", opened.error());
    std::unique_ptr<remote::SFTPFile> file = std::move(opened).value();
    // From here on every failure removes the temporary file, or says where it is.
    auto fail = [&](const Error& why) -> Error {
        // A server that stopped answering is asked nothing more: closing the
        // client ends the waits, and the message then names the file left.
        if (why.is(ErrorKind::Timeout)) client.close();
        file.reset();
        Status removed = client.removeFile(tempPath);
        if (removed || removed.error().is(ErrorKind::NotFound)) return why;
        return Error(why.message() + "；无法确认远端临时文件 " + tempPath + " 已删除: " + removed.error().message(),
                     why.kind());
    };

    auto written = writeWhole(*file, save.Content);
    if (!written) return fail(Error::wrap("保存文件失败: ", written.error()));
    // Checked once more just before the rename, which is the only step that
    // touches the file itself.
    auto current = unchangedTarget(client, target, save.ExpectedModifiedAt);
    if (!current) return fail(current.error());
    const std::string setAside = fileNames::temporaryName(clientNames::kReplacedPrefix, "", randomID());
    const Placement placement{tempPath, target, current->mode() | kOwnerRead, posixPath::join(dir, setAside),
                              "保存失败"};
    if (Status placed = placeUpload(placementCallsOf(client), placement); !placed) return fail(placed.error());
    return RemoteTextFileSaved{*written};
}

}  // namespace veltra::files
