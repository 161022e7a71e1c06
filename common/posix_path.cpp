/*
 * Handles paths purely as text, so symbolic links play no part. clean does the main work: it
 * splits the path at slashes and keeps the elements on a stack that ".." pops. join and dir hand
 * it a raw string to tidy, while base only trims and cuts.
 */
#include "common/posix_path.hpp"

#include <vector>

namespace veltra::posixPath {

std::string clean(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view elem = path.substr(i, j - i);
        i = j + 1;
        if (elem.empty() || elem == ".") continue;
        if (elem == "..") {
            // A kept ".." cannot be cancelled by the next one: "a/../.." pops a, then keeps one
            // "..". In a rooted path a ".." with nothing to pop is dropped.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(elem);
            }
            continue;
        }
        parts.push_back(elem);
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '/';
        out.append(parts[k]);
    }
    return out.empty() ? "." : out;
}

std::string join(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return "";
    if (a.empty()) return clean(b);
    if (b.empty()) return clean(a);
    std::string joined(a);
    joined += '/';
    joined.append(b);
    return clean(joined);
}

std::string base(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string dir(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // The slash stays in the cut, so "/file" gives "/"; without a slash, clean turns the empty
    // view into ".".
    return clean(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

bool isAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace veltra::posixPath
