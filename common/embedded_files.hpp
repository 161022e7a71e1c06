// Files compiled into an executable. The build tool embed_files turns a
// directory into one table, given by a function the build names; see
// veltra_embed_directory in the top CMakeLists.txt.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace veltra {

struct EmbeddedFile {
    std::string_view path;  // inside the embedded directory, "/"-separated, no leading "/"
    std::string_view bytes;
    std::string_view contentType;
};

// The file at `path` of a table sorted by path.
std::optional<EmbeddedFile> findEmbeddedFile(std::span<const EmbeddedFile> files, std::string_view path);

}  // namespace veltra
