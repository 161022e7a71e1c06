/*
 * Serves the template requests by passing each one to the SFTP client, whose results and errors
 * come back unchanged. Opened files are wrapped in small adapters that own the remote file, so
 * callers see only the abstract read and write types. The client itself is borrowed and must
 * outlive this object.
 */
#include "templates/restricted_template_sftp.hpp"

#include <utility>

namespace veltra::templates {
namespace {

// Owns the remote file, so destroying the adapter through its base pointer also releases the file.
class RemoteReadFile : public TemplateReadFile {
public:
    explicit RemoteReadFile(std::unique_ptr<remote::SFTPFile> file) : file_(std::move(file)) {}

    // The count may be less than size, so a caller reads on until it gets 0.
    Result<std::size_t> read(char* buffer, std::size_t size) override { return file_->read(buffer, size); }
    Status close() override { return file_->close(); }

private:
    std::unique_ptr<remote::SFTPFile> file_;
};

class RemoteWriteFile : public TemplateWriteFile {
public:
    explicit RemoteWriteFile(std::unique_ptr<remote::SFTPFile> file) : file_(std::move(file)) {}

    // The writes are pipelined: a refusal may only show at close.
    Status write(std::string_view bytes) override { return file_->write(std::string(bytes)); }
    // Callers need this status to know whether the earlier writes succeeded; destroying the file
    // instead would lose a late error.
    Status close() override { return file_->close(); }

private:
    std::unique_ptr<remote::SFTPFile> file_;
};

}  // namespace

Result<std::string> RestrictedTemplateSFTP::realPath(std::string_view path) { return client_.realPath(path); }

Result<remote::SFTPAttributes> RestrictedTemplateSFTP::lstat(std::string_view path) { return client_.lstat(path); }

Result<std::vector<remote::SFTPEntry>> RestrictedTemplateSFTP::readDir(std::string_view path) {
    return client_.readDir(path);
}

Result<std::unique_ptr<TemplateReadFile>> RestrictedTemplateSFTP::openRead(std::string_view path) {
    auto file = client_.openRead(path);
    if (!file) return file.error();
    // The adapter is converted to the base pointer explicitly, so that Result receives exactly the
    // type it holds.
    return std::unique_ptr<TemplateReadFile>(std::make_unique<RemoteReadFile>(std::move(file).value()));
}

Status RestrictedTemplateSFTP::makeDir(std::string_view path, std::uint32_t mode) {
    return client_.makeDir(path, mode);
}

// Sets bits that creation may have lost to the umask: a file created with 0666 under umask 022 has
// 0644 until this is called.
Status RestrictedTemplateSFTP::setPermissions(std::string_view path, std::uint32_t mode) {
    return client_.setPermissions(path, mode);
}

Status RestrictedTemplateSFTP::removeFile(std::string_view path) { return client_.removeFile(path); }

Status RestrictedTemplateSFTP::rename(std::string_view from, std::string_view to) { return client_.rename(from, to); }

Result<std::unique_ptr<TemplateWriteFile>> RestrictedTemplateSFTP::createExclusive(std::string_view path,
                                                                                   std::uint32_t mode) {
    // Exclusive creation makes the request fail on an existing path; with create alone, a file
    // already there would be opened for writing.
    auto file = client_.openWrite(path, remote::SFTPWriteFlags{.create = true, .exclusive = true}, mode);
    if (!file) return file.error();
    return std::unique_ptr<TemplateWriteFile>(std::make_unique<RemoteWriteFile>(std::move(file).value()));
}

}  // namespace veltra::templates
