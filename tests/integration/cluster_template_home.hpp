// Test support: a home for the user-template cases on the test cluster. A
// scratch directory in veltra1's home holds "home", which stands for the
// user's home, and the code under test reaches it through the home-confined
// SFTP client; "../" from it leads into the scratch directory around it.
// The fixture arranges files with shell commands and inspects them over SFTP.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/shell_quote.hpp"
#include "remote/connection.hpp"
#include "templates/restricted_template_sftp.hpp"
#include "templates/testing/template_home_fixture.hpp"
#include "tests/integration/sftp_fixture.hpp"

namespace veltra::testing {

class ClusterTemplateHome : public templates::TemplateHomeFixture {
public:
    // A fixture, or none when the cluster is not running (a failure under CI).
    static std::unique_ptr<templates::TemplateHomeFixture> make() {
        if (const std::string why = cluster::unavailable(); !why.empty()) {
            if (cluster::underCI()) ADD_FAILURE() << why;
            return nullptr;
        }
        return std::make_unique<ClusterTemplateHome>();
    }

    ClusterTemplateHome() : sftp_(openSFTP(app_)), scratch_(app_, sftp_.home), requests_(*sftp_.client) {
        EXPECT_EQ(scratch_.run("mkdir home && echo made"), "made");
    }

    templates::TemplateSFTP& sftp() override { return requests_; }
    std::string home() override { return scratch_ / "home"; }

    void writeFile(const std::string& path, const std::string& bytes) override {
        const std::string q = quoteShellWord(path);
        runInHome("mkdir -p \"$(dirname " + q + ")\" && cat > " + q, bytes);
    }
    void makeDirectory(const std::string& path) override { runInHome("mkdir -p " + quoteShellWord(path)); }
    void makeSymlink(const std::string& path, const std::string& target) override {
        const std::string q = quoteShellWord(path);
        runInHome("mkdir -p \"$(dirname " + q + ")\" && ln -s " + quoteShellWord(target) + " " + q);
    }
    void setMode(const std::string& path, std::uint32_t mode) override {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%o", mode);
        runInHome(std::string("chmod ") + octal + " " + quoteShellWord(path));
    }

    std::optional<std::string> fileContent(const std::string& path) override {
        auto file = sftp_.client->openRead(at(path));
        if (!file) return std::nullopt;
        std::string bytes;
        std::string buffer(remote::kSFTPReadBuffer, '\0');
        for (;;) {
            auto n = (*file)->read(buffer.data(), buffer.size());
            if (!n) return std::nullopt;
            if (*n == 0) return bytes;
            bytes.append(buffer, 0, *n);
        }
    }
    std::vector<std::string> directoryNames(const std::string& path) override {
        std::vector<std::string> names;
        if (auto entries = sftp_.client->readDir(at(path))) {
            for (const remote::SFTPEntry& entry : *entries) names.push_back(entry.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::uint32_t permissionBits(const std::string& path) override {
        auto info = sftp_.client->lstat(at(path));
        EXPECT_TRUE(info.ok()) << path;
        return info ? info->permissions & 07777U : 0;
    }

private:
    std::string at(const std::string& path) { return path == "." ? home() : home() + "/" + path; }

    void runInHome(const std::string& command, const std::string& input = "") {
        auto conn = app_.appConnection();
        ASSERT_TRUE(conn.ok());
        auto out = (*conn)->RunWithInput("cd " + quoteShellWord(home()) + " && " + command + " && echo done", input);
        EXPECT_TRUE(out.ok() && *out == "done") << command << ": " << (out ? *out : out.error().message());
    }

    ConnectedApp app_;
    files::RestrictedSFTP sftp_;
    ScratchDir scratch_;
    templates::RestrictedTemplateSFTP requests_;
};

}  // namespace veltra::testing
