// The SFTP requests that reading and saving user templates make. The client
// confined to the user's home directory serves them on a cluster
// (restricted_template_sftp.hpp); tests may use a file tree in memory.
//
// Errors keep the SFTP client's kinds: ErrorKind::NotFound for a missing
// path, ErrorKind::PermissionDenied for a refused one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "remote/sftp_client.hpp"

namespace veltra::templates {

// A remote file open for reading. Destroying it closes it, ignoring errors.
class TemplateReadFile {
public:
    virtual ~TemplateReadFile() = default;
    // Up to `size` bytes; 0 at the end of the file.
    virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
    virtual Status close() = 0;
};

// A remote file open for writing. Destroying it closes it, ignoring errors.
class TemplateWriteFile {
public:
    virtual ~TemplateWriteFile() = default;
    // All of the bytes.
    virtual Status write(std::string_view bytes) = 0;
    virtual Status close() = 0;
};

// The requests that listing user templates makes.
class TemplateSFTPReader {
public:
    virtual ~TemplateSFTPReader() = default;

    // The server's canonical absolute path, links resolved.
    virtual Result<std::string> realPath(std::string_view path) = 0;
    // Does not follow a final symbolic link.
    virtual Result<remote::SFTPAttributes> lstat(std::string_view path) = 0;
    // Every entry but "." and "..", in the server's order, with the
    // attributes of the entry itself (a link is listed as a link).
    virtual Result<std::vector<remote::SFTPEntry>> readDir(std::string_view path) = 0;
    virtual Result<std::unique_ptr<TemplateReadFile>> openRead(std::string_view path) = 0;
};

// The requests that saving a user template makes as well.
class TemplateSFTP : public TemplateSFTPReader {
public:
    // Creates a directory with `mode` less the server's umask; fails when
    // something exists at the path.
    virtual Status makeDir(std::string_view path, std::uint32_t mode) = 0;
    // Sets the permission bits (setstat).
    virtual Status setPermissions(std::string_view path, std::uint32_t mode) = 0;
    virtual Status removeFile(std::string_view path) = 0;
    // Never replaces an existing target: fails instead.
    virtual Status rename(std::string_view from, std::string_view to) = 0;
    // Creates the file for writing with `mode` less the server's umask; fails
    // when something exists at the path.
    virtual Result<std::unique_ptr<TemplateWriteFile>> createExclusive(std::string_view path, std::uint32_t mode) = 0;
};

}  // namespace veltra::templates
