// Test support: a file tree in memory behind the TemplateSFTP requests, with
// the OpenSSH server's answers (links followed inside paths, exclusive create
// and mkdir failing on an existing path, rename never replacing a target) and
// hooks that make chosen requests fail.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "templates/testing/template_home_fixture.hpp"

namespace veltra::templates {

class MemoryTemplateHome : public TemplateHomeFixture, public TemplateSFTP {
public:
    MemoryTemplateHome();

    // Runs `action` before every `operation` ("lstat", "readDir", "makeDir",
    // "setPermissions", "removeFile", "rename", "realPath", "openRead",
    // "createExclusive", and on files "read", "write", "close") on a path that
    // contains `pathPart`; an error fails the request with it.
    void onRequest(std::string operation, std::string pathPart, std::function<Status()> action);
    // Files opened and not yet closed.
    int openFiles() const { return openFiles_; }

    // TemplateHomeFixture
    TemplateSFTP& sftp() override { return *this; }
    std::string home() override { return std::string(kHome); }
    void writeFile(const std::string& path, const std::string& bytes) override;
    void makeDirectory(const std::string& path) override;
    void makeSymlink(const std::string& path, const std::string& target) override;
    void setMode(const std::string& path, std::uint32_t mode) override;
    std::optional<std::string> fileContent(const std::string& path) override;
    std::vector<std::string> directoryNames(const std::string& path) override;
    std::uint32_t permissionBits(const std::string& path) override;

    // TemplateSFTP
    Result<std::string> realPath(std::string_view path) override;
    Result<remote::SFTPAttributes> lstat(std::string_view path) override;
    Result<std::vector<remote::SFTPEntry>> readDir(std::string_view path) override;
    Status makeDir(std::string_view path, std::uint32_t mode) override;
    Status setPermissions(std::string_view path, std::uint32_t mode) override;
    Status removeFile(std::string_view path) override;
    Status rename(std::string_view from, std::string_view to) override;
    Result<std::unique_ptr<TemplateReadFile>> openRead(std::string_view path) override;
    Result<std::unique_ptr<TemplateWriteFile>> createExclusive(std::string_view path, std::uint32_t mode) override;

private:
    static constexpr std::string_view kHome = "/home/alice";
    class File;
    enum class Kind { Directory, Regular, Link };
    struct Node {
        Kind kind = Kind::Directory;
        std::uint32_t mode = 0755;
        std::string bytes;
        std::string target;       // of a link
        std::uint64_t order = 0;  // listing order: creation order
    };
    struct Hook {
        std::string operation;
        std::string pathPart;
        std::function<Status()> action;
    };

    Status hook(std::string_view operation, std::string_view path);
    // The path with every link inside it followed, and the last one too when
    // `followLast`; the last element need not exist.
    Result<std::string> resolve(std::string_view path, bool followLast) const;
    Node* find(const std::string& path);
    static remote::SFTPAttributes attributesOf(const Node& node);
    std::string absolute(const std::string& relative);
    void add(const std::string& path, Node node);
    void addParents(const std::string& path);

    std::map<std::string, Node> nodes_;
    std::vector<Hook> hooks_;
    std::uint64_t nextOrder_ = 0;
    int openFiles_ = 0;
};

}  // namespace veltra::templates
