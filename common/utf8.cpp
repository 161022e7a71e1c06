/*
 * Decodes UTF-8 one sequence at a time and builds white-space trimming, counting and the repair of
 * invalid bytes on that one decoder. decodeAt has three outcomes: a whole character, a bad byte of
 * length 1, or length 0 for a sequence cut short by the end of the input. Functions that work on a
 * whole text step over a cut sequence byte by byte. StreamDecoder keeps it in pending_ for the
 * next chunk instead, and carries inInvalidRun_ from call to call.
 */
#include "common/utf8.hpp"

namespace veltra::utf8 {

Decoded decodeAt(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need = 0;
    char32_t cp = 0;
    // These bounds hold for the second byte only. They rule out overlong forms (E0 needs A0 or
    // more, F0 needs 90 or more), surrogates (ED allows up to 9F) and values above U+10FFFF (F4
    // allows up to 8F). C0 and C1 could only start overlong forms, so no branch takes them.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0xFFFD, 1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // The end is tested only after the earlier bytes have passed: a final E4 B8 gives length
        // 0, but E4 41 gives one invalid byte and leaves 41 to be decoded on its own.
        if (i + k >= text.size()) return {0, 0, false};
        const auto b = static_cast<unsigned char>(text[i + k]);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return {0xFFFD, 1, false};
        // Each continuation byte adds six bits: E4 B8 AD goes from 0x4 to 0x138 to 0x4E2D.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

bool isSpace(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string trimSpace(std::string_view text) { return std::string(trimSpaceView(text)); }

std::string_view trimSpaceView(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decodeAt(text, begin);
        if (!d.valid || !isSpace(d.cp)) break;
        begin += d.length;
    }
    // A line that ends in a character of one byte other than a space needs
    // no scan for its end (no byte of a longer character is below 0x80).
    const auto last = text.empty() ? 0x20U : static_cast<unsigned char>(text.back());
    if (last < 0x80 && !isSpace(last)) return text.substr(begin);
    // The end moves past each character that is not a space, so trailing spaces stay outside: "  a
    // b " gives begin 2, end 5. Text of spaces alone leaves end at begin, an empty view.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        const Decoded d = decodeAt(text, i);
        const std::size_t len = d.length == 0 ? 1 : d.length;
        if (!(d.valid && isSpace(d.cp))) end = i + len;
        i += len;
    }
    return text.substr(begin, end - begin);
}

std::string collapseSpace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decodeAt(text, i);
        const std::size_t len = d.length == 0 ? 1 : d.length;
        if (d.valid && isSpace(d.cp)) {
            // A space is only noted here and written before the next other character, so a run at
            // the end is dropped; one at the start finds out empty.
            pendingSpace = !out.empty();
        } else {
            if (pendingSpace) out += ' ';
            pendingSpace = false;
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

std::size_t countCodePoints(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) {
        const Decoded d = decodeAt(text, i);
        i += d.length == 0 ? 1 : d.length;
    }
    return n;
}

namespace {

// Appends the bytes with every run of invalid bytes as one U+FFFD; a run may
// go on from the bytes appended before (`inInvalidRun`).
void appendValid(std::string& out, std::string_view bytes, bool& inInvalidRun) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decodeAt(bytes, i);
        if (d.valid) {
            out.append(bytes.substr(i, d.length));
            i += d.length;
            inInvalidRun = false;
        } else {
            if (!inInvalidRun) out.append(kReplacement);
            inInvalidRun = true;
            i += d.length == 0 ? 1 : d.length;
        }
    }
}

}  // namespace

std::string toValid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    bool inInvalidRun = false;
    appendValid(out, bytes, inInvalidRun);
    return out;
}

std::string StreamDecoder::decode(std::string_view chunk) {
    pending_.append(chunk);
    // A sequence cut short by the end of the chunk starts in its last three bytes.
    std::size_t complete = pending_.size();
    // The longest incomplete sequence has three bytes, such as F0 9F 98. A continuation byte in
    // this window decodes with length 1, so length 0 marks a lead byte: for "a" E4 B8, complete is
    // 1 and two bytes are held back.
    for (std::size_t i = pending_.size() > 3 ? pending_.size() - 3 : 0; i < pending_.size(); ++i) {
        if (decodeAt(pending_, i).length == 0) {
            complete = i;
            break;
        }
    }
    std::string out;
    appendValid(out, std::string_view(pending_).substr(0, complete), inInvalidRun_);
    pending_.erase(0, complete);
    return out;
}

// The state is cleared as well, so the same decoder can start on a new stream. A held-back tail
// adds no second replacement when the text before it already ended in one.
std::string StreamDecoder::finish() {
    std::string out;
    appendValid(out, pending_, inInvalidRun_);
    pending_.clear();
    inInvalidRun_ = false;
    return out;
}

}  // namespace veltra::utf8
