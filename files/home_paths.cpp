/*
 * Decides from text alone whether a path lies in the home, without asking the server. Both sides
 * are cleaned before they are compared, so "..", doubled slashes and a trailing slash do not
 * affect the answer. Links are not followed here, so a caller that cares where a path really leads
 * must resolve it first.
 */
#include "files/home_paths.hpp"

#include "common/posix_path.hpp"
#include "common/utf8.hpp"
#include "files/exact_path.hpp"

namespace veltra::files {
namespace {

// The cleaned home with the root written as "" so that "/" + rest works.
std::string homePrefix(std::string_view home) {
    std::string h = posixPath::clean(home);
    if (!h.empty() && h.back() == '/') h.pop_back();
    return h;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

bool isWithinHome(std::string_view home, std::string_view candidate) {
    const std::string h = homePrefix(home);
    const std::string c = posixPath::clean(candidate);
    // The slash in the prefix keeps /home/alicex out of /home/alice. For the root, `h` is empty
    // and the prefix is "/", which matches every absolute path.
    return c == h || startsWith(c, h + "/");
}

bool isSameOrDescendant(std::string_view ancestor, std::string_view candidate) {
    return isWithinHome(ancestor, candidate);
}

Result<std::string> cleanManagedEntryPath(std::string_view home, std::string_view requested) {
    const std::string h = homePrefix(home);
    auto bytes = pathFromPage(requested);
    if (!bytes) return bytes.error();
    const std::string trimmed = utf8::trimSpace(*bytes);
    if (trimmed.empty()) return Error("请选择要操作的文件或文件夹", ErrorKind::InvalidArgument);
    // Cleaning comes after joining, so "../bob" becomes /home/bob and is refused below.
    const std::string path = posixPath::clean(posixPath::isAbsolute(trimmed) ? trimmed : h + "/" + trimmed);
    if (path == h) return Error("不能操作用户目录本身", ErrorKind::InvalidArgument);
    if (!isWithinHome(h, path)) return Error("文件操作仅允许在用户目录中进行", ErrorKind::PermissionDenied);
    return path;
}

std::string homeRelativePath(std::string_view home, std::string_view path) {
    const std::string h = posixPath::clean(home);
    const std::string p = posixPath::clean(path);
    if (p == h) return ".";
    if (startsWith(p, h + "/")) return p.substr(h.size() + 1);
    return p;
}

}  // namespace veltra::files
