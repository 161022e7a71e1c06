/*
 * Converts between the raw bytes of a path and the text form exchanged with the page. The two
 * functions are inverses, and pathFromPage uses exactPathText to prove that its input was the one
 * accepted form.
 */
#include "files/exact_path.hpp"

#include "common/utf8.hpp"

namespace veltra::files {
namespace {

constexpr char kEscape = '\0';
constexpr std::string_view kHexDigits = "0123456789abcdef";

// Upper-case digits give -1 as well, so "FF" is refused where "ff" is taken.
int hexValue(char c) {
    const auto at = kHexDigits.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

Error invalidPath() { return Error("路径编码无效，无法确定要操作的文件或文件夹", ErrorKind::InvalidArgument); }

}  // namespace

std::string exactPathText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const utf8::Decoded d = utf8::decodeAt(bytes, i);
        if (d.valid && d.cp != 0) {
            out.append(bytes.substr(i, d.length));
            i += d.length;
            continue;
        }
        // One byte is escaped per pass, also for a cut sequence: a final E2 82 becomes NUL "e2"
        // NUL "82".
        const auto b = static_cast<unsigned char>(bytes[i++]);
        out += kEscape;
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0x0F];
    }
    return out;
}

Result<std::string> pathFromPage(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != kEscape) {
            bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return invalidPath();
        const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return invalidPath();
        bytes += static_cast<char>((hi << 4) | lo);
        i += 2;
    }
    // Only the one exact form of each path is taken: escapes of bytes that
    // are valid UTF-8, of NUL, or raw invalid bytes are not.
    if (bytes.find(kEscape) != std::string::npos || exactPathText(bytes) != text) return invalidPath();
    return bytes;
}

}  // namespace veltra::files
