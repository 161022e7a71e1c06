/*
 * Finds a file by binary search, so the table must be sorted by path in the byte order of
 * string_view's operator<.
 */
#include "common/embedded_files.hpp"

#include <algorithm>

namespace veltra {

std::optional<EmbeddedFile> findEmbeddedFile(std::span<const EmbeddedFile> files, std::string_view path) {
    const auto it = std::lower_bound(files.begin(), files.end(), path,
                                     [](const EmbeddedFile& file, std::string_view p) { return file.path < p; });
    // lower_bound gives the first path not less than the wanted one, which may be another file's.
    if (it == files.end() || it->path != path) return std::nullopt;
    return *it;
}

}  // namespace veltra
