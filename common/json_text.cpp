/*
 * Writes a JSON string in a single pass over the bytes of the repaired text, escaping some
 * characters and copying the rest unchanged.
 */
#include "common/json_text.hpp"

#include "common/utf8.hpp"

namespace veltra {

std::string jsonQuoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string valid = utf8::toValid(text);
    std::string out;
    out.reserve(valid.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up do not compare below 0x20 and get escaped as
        // control characters.
        const auto c = static_cast<unsigned char>(valid[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else if (c == 0xE2 && i + 2 < valid.size() && valid[i + 1] == '\x80' &&
                           (valid[i + 2] == '\xA8' || valid[i + 2] == '\xA9')) {
                    // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9, so the third byte
                    // tells them apart.
                    out += valid[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                    // Skips the two bytes already handled; the loop's own step passes the first.
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace veltra
