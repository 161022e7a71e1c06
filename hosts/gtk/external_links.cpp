/*
 * Decides which addresses may go to the system's opener. The constructor resolves the help
 * directory once and, when no help centre is given, derives the help address from its index page.
 * check accepts https by scheme alone, but resolves a file address to its canonical path before
 * comparing it with the directory, so links and ".." count as where they really lead.
 */
#include "hosts/gtk/external_links.hpp"

#include <glib.h>

#include <algorithm>
#include <system_error>

namespace veltra::gtk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHelpIndex = "index.html";

// The canonical path of an existing entry; empty when it does not exist.
fs::path canonicalOrEmpty(const fs::path& path) {
    std::error_code ec;
    fs::path found = fs::canonical(path, ec);
    return ec ? fs::path() : found;
}

// Compares whole path components: /a/help contains /a/help/x, but neither /a/help2/x nor /a/help
// itself. Both paths must already be canonical.
bool isInside(const fs::path& directory, const fs::path& path) {
    auto [end, at] = std::mismatch(directory.begin(), directory.end(), path.begin(), path.end());
    return end == directory.end() && at != path.end();
}

std::string schemeOf(const std::string& url) {
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    std::string text = scheme != nullptr ? scheme : "";
    g_free(scheme);
    // Schemes ignore case, so "HTTPS" has to match too; an address without a scheme gives "".
    for (char& c : text) c = g_ascii_tolower(c);
    return text;
}

}  // namespace

ExternalLinks::ExternalLinks(std::string helpCentreURL, const fs::path& helpDirectory)
    : helpDirectory_(canonicalOrEmpty(helpDirectory)), helpURL_(std::move(helpCentreURL)) {
    if (!helpURL_.empty() || helpDirectory_.empty()) return;
    const fs::path index = helpDirectory_ / kHelpIndex;
    std::error_code ec;
    if (!fs::is_regular_file(index, ec)) return;
    gchar* uri = g_filename_to_uri(index.c_str(), nullptr, nullptr);
    if (uri != nullptr) helpURL_ = uri;
    g_free(uri);
}

Status ExternalLinks::check(const std::string& url) const {
    const std::string scheme = schemeOf(url);
    if (scheme == "https") return {};
    if (scheme != "file") return Error("只能打开 https 地址或帮助文档");

    gchar* host = nullptr;
    gchar* name = g_filename_from_uri(url.c_str(), &host, nullptr);
    const bool local = host == nullptr || *host == '\0' || g_ascii_strcasecmp(host, "localhost") == 0;
    // An address that cannot be turned into a file name gives an empty path, which is refused
    // below.
    const fs::path file = name != nullptr ? canonicalOrEmpty(name) : fs::path();
    g_free(name);
    g_free(host);
    std::error_code ec;
    if (!local || helpDirectory_.empty() || file.empty() || !isInside(helpDirectory_, file) ||
        !fs::is_regular_file(file, ec)) {
        return Error("只能打开帮助文档中的文件");
    }
    return {};
}

fs::path installedHelpDirectory() {
    std::error_code ec;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (executable.parent_path() / VELTRA_HELP_FROM_BINDIR).lexically_normal();
}

}  // namespace veltra::gtk
