// UTF-8 text helpers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltra::utf8 {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Decoded {
    char32_t cp;
    std::size_t length;  // 0: incomplete at the end of the input
    bool valid;
};

// Decodes the sequence at text[i]; an invalid byte has length 1 (cp U+FFFD).
Decoded decodeAt(std::string_view text, std::size_t i);

// Removes Unicode white space (the White_Space property) from both ends.
std::string trimSpace(std::string_view text);
// The same, as a view into `text`.
std::string_view trimSpaceView(std::string_view text);

// True for a code point with the Unicode White_Space property.
bool isSpace(char32_t cp);

// Every run of white space (the White_Space property, line breaks included)
// becomes one space, and none is left at either end.
std::string collapseSpace(std::string_view text);

// Number of code points; each invalid byte counts as one.
std::size_t countCodePoints(std::string_view text);

// Replaces every run of invalid bytes with one U+FFFD.
std::string toValid(std::string_view bytes);

// Turns a byte stream into valid UTF-8 text chunk by chunk: an incomplete
// sequence at the end of one chunk is held back and completed by the next,
// and a run of invalid bytes gives one U+FFFD wherever the chunks are cut.
class StreamDecoder {
public:
    std::string decode(std::string_view chunk);
    // Whatever is still held back, as replacement characters.
    std::string finish();

private:
    std::string pending_;
    bool inInvalidRun_ = false;  // the text given so far ends in a replaced run
};

}  // namespace veltra::utf8
