// A local file's bytes, for comparing what a test wrote, downloaded or unpacked.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace veltra::testing {

// Empty when the file cannot be read. Copied through the stream buffer: GCC 12
// at -O2 warns of a null dereference inside std::istreambuf_iterator.
inline std::string fileContents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

}  // namespace veltra::testing
