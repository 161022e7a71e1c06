/*
 * Checks UTF-8 by hand, one sequence at a time, so the fuzz targets can judge decoded text
 * independently.
 */
#include "fuzz/fuzz_check.hpp"

namespace veltra::fuzz {

// Written from the table of well-formed byte sequences in RFC 3629, apart
// from the decoder under test.
bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const auto inRange = [&](std::size_t k, unsigned lo, unsigned hi) {
        // The size test comes first, so a sequence cut off at the end of the text fails without a
        // read past it.
        return k < text.size() && byte(k) >= lo && byte(k) <= hi;
    };
    while (i < text.size()) {
        const unsigned b = byte(i);
        if (b <= 0x7F) {
            i += 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            if (!inRange(i + 1, 0x80, 0xBF)) return false;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            // E0 80 80 would be an overlong form, and ED A0 80 would be the surrogate U+D800.
            const unsigned lo = b == 0xE0 ? 0xA0 : 0x80;
            const unsigned hi = b == 0xED ? 0x9F : 0xBF;
            if (!inRange(i + 1, lo, hi) || !inRange(i + 2, 0x80, 0xBF)) return false;
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            // F0 90 80 80 is U+10000, and F4 8F BF BF is U+10FFFF, the last code point.
            const unsigned lo = b == 0xF0 ? 0x90 : 0x80;
            const unsigned hi = b == 0xF4 ? 0x8F : 0xBF;
            if (!inRange(i + 1, lo, hi) || !inRange(i + 2, 0x80, 0xBF) || !inRange(i + 3, 0x80, 0xBF)) return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace veltra::fuzz
