/*
 * Measures names in bytes and builds temporary names by shortening only the borrowed part, without
 * splitting a UTF-8 character.
 */
#include "common/file_names.hpp"

namespace veltra::fileNames {
namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }

}  // namespace

bool fitsNameLimit(std::string_view name) { return name.size() <= kMaxNameBytes; }

std::string temporaryName(std::string_view before, std::string_view borrowed, std::string_view after) {
    const std::size_t fixed = before.size() + after.size();
    // Sizes are unsigned, so a plain subtraction would wrap to a huge room once the fixed parts
    // exceed the limit.
    const std::size_t room = fixed < kMaxNameBytes ? kMaxNameBytes - fixed : 0;
    if (borrowed.size() > room) {
        // borrowed[cut] is the first byte dropped; while it continues a character, the cut moves
        // back to that character's start.
        std::size_t cut = room;
        while (cut > 0 && isContinuationByte(borrowed[cut])) --cut;
        borrowed = borrowed.substr(0, cut);
    }
    std::string name;
    name.reserve(fixed + borrowed.size());
    name.append(before).append(borrowed).append(after);
    return name;
}

}  // namespace veltra::fileNames
