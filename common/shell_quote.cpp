/*
 * Wraps a value in single quotes, inside which a POSIX shell takes everything but the quote itself
 * literally.
 */
#include "common/shell_quote.hpp"

namespace veltra {

std::string quoteShellWord(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '\'';
    for (const char c : value) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

}  // namespace veltra
