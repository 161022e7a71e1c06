// Byte-wise text helpers for the fixed, ASCII formats of Slurm's output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltra {

// Upper-cases the letters a to z; every other byte stays as it is.
std::string asciiUpper(std::string_view text);
// Lower-cases the letters A to Z; every other byte stays as it is.
std::string asciiLower(std::string_view text);

// The runs of bytes between ASCII white space; none for a blank text.
std::vector<std::string_view> splitWords(std::string_view text);

// The pieces between the separators; "" gives one empty piece.
std::vector<std::string_view> splitAt(std::string_view text, char separator);

}  // namespace veltra
