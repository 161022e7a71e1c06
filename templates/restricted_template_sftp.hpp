// The user-template requests on a cluster: the SFTP client confined to the
// user's home directory (files/restricted_sftp.hpp) behind TemplateSFTPReader.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "remote/sftp_client.hpp"
#include "templates/template_sftp.hpp"

namespace veltra::templates {

// Not thread-safe: one operation uses it, and the client outlives it.
class RestrictedTemplateSFTP : public TemplateSFTPReader {
public:
    explicit RestrictedTemplateSFTP(remote::SFTPClient& client) : client_(client) {}

    Result<std::string> realPath(std::string_view path) override;
    Result<remote::SFTPAttributes> lstat(std::string_view path) override;
    Result<std::vector<remote::SFTPEntry>> readDir(std::string_view path) override;
    Result<std::unique_ptr<TemplateReadFile>> openRead(std::string_view path) override;

private:
    remote::SFTPClient& client_;
};

}  // namespace veltra::templates
