/*
 * Changes case and cuts text byte by byte. The case functions return new strings, while the
 * splitting ones return views into the caller's text, which must outlive them.
 */
#include "common/ascii_text.hpp"

#include <cctype>

namespace veltra {

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::vector<std::string_view> splitWords(std::string_view text) {
    // isspace is undefined for negative values, hence the cast for bytes above 127.
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && space(text[i])) ++i;
        std::size_t j = i;
        while (j < text.size() && !space(text[j])) ++j;
        // Trailing white space leaves j equal to i, and no empty word is added.
        if (j > i) words.push_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        // At the last piece `at` is npos and substr takes the rest, so "a||" gives "a", "" and "".
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

}  // namespace veltra
