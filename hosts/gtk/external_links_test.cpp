// Which addresses the desktop window lets the system open: https, and files of
// the installed help document only.
#include "hosts/gtk/external_links.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace veltra::gtk {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "<!doctype html>";
}

// An installed help document in a directory whose name needs escaping in a
// file address, next to a private file that must stay out of reach.
class ExternalLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        help_ = root_.path() / "share" / "帮助 文档";
        writeFile(help_ / "index.html");
        writeFile(help_ / "help.css");
        writeFile(root_.path() / "private.txt");
        fs::create_symlink(root_.path() / "private.txt", help_ / "escape.html");
    }

    std::string fileURL(const fs::path& path) { return "file://" + percentEncoded(path.string()); }

    static std::string percentEncoded(const std::string& path) {
        std::string out;
        for (char ch : path) {
            const auto c = static_cast<unsigned char>(ch);
            if (std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
                out += static_cast<char>(c);
            } else {
                static constexpr char hex[] = "0123456789ABCDEF";
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }

    testing::TempDir root_;
    fs::path help_;
};

TEST_F(ExternalLinksTest, TheHelpButtonOpensTheHelpCentreOrTheInstalledDocument) {
    EXPECT_EQ(ExternalLinks("", help_).helpURL(), fileURL(help_ / "index.html"));
    // The path is taken as the executable sees it: ".." and links are resolved.
    EXPECT_EQ(ExternalLinks("", help_ / ".." / "帮助 文档").helpURL(), fileURL(help_ / "index.html"));
    EXPECT_EQ(ExternalLinks("https://help.example.org/veltra/", help_).helpURL(), "https://help.example.org/veltra/");
    // Without an installed document and a help centre there is nothing to open.
    EXPECT_EQ(ExternalLinks("", root_.path() / "missing").helpURL(), "");
    fs::remove(help_ / "index.html");
    EXPECT_EQ(ExternalLinks("", help_).helpURL(), "");
}

TEST_F(ExternalLinksTest, OnlyHTTPSAndFilesOfTheHelpDocumentMayBeOpened) {
    const ExternalLinks links("", help_);
    const std::string index = fileURL(help_ / "index.html");
    struct Case {
        std::string url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://help.example.org/", true},
        {"HTTPS://help.example.org/a?b#c", true},
        {index, true},
        {fileURL(help_ / "help.css"), true},
        {"file://localhost" + percentEncoded((help_ / "index.html").string()), true},
        {"http://help.example.org/", false},
        {"file:///etc/passwd", false},
        {fileURL(root_.path() / "private.txt"), false},
        {fileURL(help_ / ".." / "private.txt"), false},
        {fileURL(help_ / "escape.html"), false},  // a link leading out of the document
        {fileURL(help_), false},                  // the directory itself
        {fileURL(help_ / "missing.html"), false},
        {"file://other-host" + percentEncoded((help_ / "index.html").string()), false},
        {"javascript:alert(1)", false},
        {"data:text/html,<b>x</b>", false},
        {"veltra://app/", false},
        {"ftp://example.org/", false},
        {"", false},
        {"help/index.html", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<bool>(links.check(c.url)), c.allowed) << c.url;
    }
    // Without an installed document no file address is opened at all.
    EXPECT_FALSE(ExternalLinks("https://help.example.org/", root_.path() / "missing").check(index));
}

}  // namespace
}  // namespace veltra::gtk
