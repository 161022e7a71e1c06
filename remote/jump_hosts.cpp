#include "remote/jump_hosts.hpp"

#include <algorithm>
#include <cctype>

namespace veltra::remote {
namespace {

bool hasSpaceOrControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

bool parsePort(std::string_view digits, std::int64_t& port) {
    if (digits.empty() || digits.size() > 5) return false;
    std::int64_t value = 0;
    for (const char c : digits) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = value;
    return true;
}

bool parseHop(std::string_view text, JumpHop& hop) {
    if (text.empty() || hasSpaceOrControl(text)) return false;
    if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) {
        hop.user = std::string(text.substr(0, at));
        if (hop.user.empty()) return false;
        text = text.substr(at + 1);
    }
    std::string_view port;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        hop.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
    } else {
        const std::size_t colon = text.find(':');
        hop.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = text.substr(colon + 1);
            if (port.empty()) return false;
        }
    }
    if (hop.host.empty() || hop.host.find_first_of("[]@,") != std::string::npos) return false;
    return port.empty() || parsePort(port, hop.port);
}

}  // namespace

Result<std::vector<JumpHop>> parseJumpHosts(std::string_view text) {
    std::vector<JumpHop> hops;
    if (text.empty()) return hops;
    for (;;) {
        const std::size_t comma = text.find(',');
        JumpHop hop;
        if (!parseHop(text.substr(0, comma), hop)) {
            return Error("跳板机格式无效：应为 [用户名@]主机[:端口]，多个跳板机用英文逗号分隔",
                         ErrorKind::InvalidArgument);
        }
        hops.push_back(std::move(hop));
        if (comma == std::string_view::npos) return hops;
        text = text.substr(comma + 1);
    }
}

}  // namespace veltra::remote
