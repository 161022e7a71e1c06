/*
 * Applies the rules a decoded manifest must meet and reports the first one broken, in a fixed
 * order. Since the channel name in a message comes from the manifest, quoted() first makes its
 * control characters and invalid bytes visible. The signature is not looked at here.
 */
#include <cstdio>

#include "common/time_format.hpp"
#include "common/utf8.hpp"
#include "internal/updatemanifest/manifest.hpp"

namespace veltra::updatemanifest {
namespace {

// The text in double quotes: quotes and backslashes escaped, control and
// separator characters and invalid bytes written as escapes.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    char buf[16];
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::decodeAt(text, i);
        // Counting a zero length as 1 makes sure the loop moves forward.
        const std::size_t length = d.length == 0 ? 1 : d.length;
        if (!d.valid) {
            // Only this one byte is consumed; the scan resumes at the next. 0xff is written as
            // \xff.
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += buf;
            i += 1;
            continue;
        }
        switch (d.cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (d.cp < 0x20 || d.cp == 0x7F) {
                    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(d.cp));
                    out += buf;
                } else if ((d.cp >= 0x80 && d.cp < 0xA0) || d.cp == 0x2028 || d.cp == 0x2029 || d.cp == 0xFEFF) {
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(d.cp));
                    out += buf;
                } else {
                    out.append(text.substr(i, length));
                }
        }
        i += length;
    }
    return out + "\"";
}

}  // namespace

Status Manifest::Validate() const {
    if (SchemaVersion != 1) return Error("不支持更新清单版本 " + std::to_string(SchemaVersion));
    if (utf8::trimSpace(Version).empty() || VersionCode <= 0) return Error("更新清单缺少有效版本信息");
    // VersionCode is known to be positive by now. The range includes both ends: with VersionCode
    // 905, the values 0 and 905 pass, -1 and 906 do not.
    if (MinSupportedVersionCode < 0 || MinSupportedVersionCode > VersionCode) return Error("最低支持版本号无效");
    if (Channel != "stable") return Error("不支持更新通道 " + quoted(Channel));
    if (UpdatePolicy != "optional" && UpdatePolicy != "force") return Error("更新策略必须是 optional 或 force");
    if (Packages.empty()) return Error("更新清单不包含安装包");
    if (!parseRFC3339(ReleaseTime)) return Error("更新时间格式无效");
    return {};
}

}  // namespace veltra::updatemanifest
