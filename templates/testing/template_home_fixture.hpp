// Test support: a home directory for the user-template tests. The code under
// test reaches it only through sftp(); the tests arrange and inspect it
// through the other members, so that the same cases run on a file tree in
// memory and on a real SFTP server. Paths are relative to the home and may
// lead out of it with "..".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "templates/template_sftp.hpp"

namespace veltra::templates {

class TemplateHomeFixture {
public:
    virtual ~TemplateHomeFixture() = default;

    virtual TemplateSFTP& sftp() = 0;
    // The home's real path, absolute.
    virtual std::string home() = 0;

    // Creates missing parent directories.
    virtual void writeFile(const std::string& path, const std::string& bytes) = 0;
    // Creates missing parents too.
    virtual void makeDirectory(const std::string& path) = 0;
    virtual void makeSymlink(const std::string& path, const std::string& target) = 0;
    virtual void setMode(const std::string& path, std::uint32_t mode) = 0;

    virtual std::optional<std::string> fileContent(const std::string& path) = 0;
    // The names in a directory, sorted; none when it does not exist.
    virtual std::vector<std::string> directoryNames(const std::string& path) = 0;
    // The permission bits of the entry itself (a link is not followed).
    virtual std::uint32_t permissionBits(const std::string& path) = 0;
};

// Gives a fresh home, or none where it cannot run.
using TemplateHomeFactory = std::function<std::unique_ptr<TemplateHomeFixture>()>;

}  // namespace veltra::templates
