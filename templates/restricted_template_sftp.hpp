// The user-template requests on a cluster: the SFTP client confined to the
// user's home directory (files/restricted_sftp.hpp) behind TemplateSFTP.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "remote/sftp_client.hpp"
#include "templates/template_sftp.hpp"

namespace veltra::templates {

// Not thread-safe: one operation uses it, and the client outlives it.
class RestrictedTemplateSFTP : public TemplateSFTP {
public:
    explicit RestrictedTemplateSFTP(remote::SFTPClient& client) : client_(client) {}

    Result<std::string> realPath(std::string_view path) override;
    Result<remote::SFTPAttributes> lstat(std::string_view path) override;
    Result<std::vector<remote::SFTPEntry>> readDir(std::string_view path) override;
    Result<std::unique_ptr<TemplateReadFile>> openRead(std::string_view path) override;
    Status makeDir(std::string_view path, std::uint32_t mode) override;
    Status setPermissions(std::string_view path, std::uint32_t mode) override;
    Status removeFile(std::string_view path) override;
    // The plain SFTP rename, which OpenSSH's server refuses over an existing target.
    Status rename(std::string_view from, std::string_view to) override;
    Result<std::unique_ptr<TemplateWriteFile>> createExclusive(std::string_view path, std::uint32_t mode) override;

private:
    remote::SFTPClient& client_;
};

}  // namespace veltra::templates
