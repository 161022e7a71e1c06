#include "update/https_url.hpp"

#include "common/ascii_text.hpp"
#include "common/utf8.hpp"

namespace veltra::update {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool validEscapes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
    }
    return true;
}

// A port after the host's last ":" (outside IPv6 brackets) must be digits.
bool validPort(std::string_view host) {
    const std::size_t bracket = host.rfind(']');
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) return true;
    for (const char c : host.substr(colon + 1)) {
        if (!isDigit(c)) return false;
    }
    return true;
}

}  // namespace

Result<ParsedURL> parseURL(std::string_view input) {
    ParsedURL url;
    url.text = utf8::trimSpace(input);
    std::string_view rest = url.text;
    for (const char c : rest) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return Error("地址包含控制字符");
    }
    if (!validEscapes(rest)) return Error("地址包含无效的百分号转义");
    rest = rest.substr(0, rest.find('#'));

    // scheme ":" — a scheme starts with a letter and holds letters, digits, "+", "-" and ".".
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == ':') {
            if (i == 0) return Error("地址缺少协议名");
            url.scheme = asciiLower(rest.substr(0, i));
            rest.remove_prefix(i + 1);
            break;
        }
        if (!(isAlpha(c) || (i > 0 && (isDigit(c) || c == '+' || c == '-' || c == '.')))) break;
    }
    if (!url.scheme.empty() && rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            url.hasUserInfo = true;
            authority.remove_prefix(at + 1);
        }
        if (!validPort(authority)) return Error("地址端口无效");
        url.host = std::string(authority);
    }
    return url;
}

Result<ParsedURL> validateHTTPSURL(std::string_view text) {
    Result<ParsedURL> url = parseURL(text);
    if (!url) return url.error();
    if (url->scheme != "https" || url->host.empty() || url->hasUserInfo) {
        return Error("只允许不包含认证信息的 HTTPS 地址");
    }
    return url;
}

}  // namespace veltra::update
