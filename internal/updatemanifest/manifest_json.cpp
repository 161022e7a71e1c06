/*
 * Turns the bytes of an update manifest into a Manifest. decodeManifest repairs broken text first,
 * parses the result, and then has one reader per known member copy its value into the struct. The
 * readers share one contract: an absent or null member leaves the default, a wrong type gives an
 * error that names the member's path, and unknown members are not looked at. Only JSON form and
 * types are judged here; the values themselves are the business of Manifest::Validate, and the
 * signature that of Verify.
 */
#include <limits>

#include <nlohmann/json.hpp>

#include "common/encoding.hpp"
#include "common/utf8.hpp"
#include "internal/updatemanifest/manifest.hpp"

namespace veltra::updatemanifest {
namespace {

using nlohmann::json;

// The code unit of a "\uXXXX" escape at text[i], or -1.
int escapeAt(std::string_view text, std::size_t i) {
    // The length test has to come first: the caller also probes right behind an escape, where the
    // document may already have ended.
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    const std::optional<std::string> unit = decodeHex(text.substr(i + 2, 4));
    if (!unit) return -1;
    // "d83d" decodes to the bytes 0xD8 and 0x3D, which join to 0xD83D. Without the casts a byte
    // above 0x7F could be sign-extended and spoil the result.
    return static_cast<unsigned char>((*unit)[0]) << 8 | static_cast<unsigned char>((*unit)[1]);
}

// Rewrites the texts of a JSON document so that a strict parser accepts what
// a lenient decoder turns into U+FFFD: each invalid UTF-8 byte inside a text
// becomes U+FFFD, and so does each surrogate escape without its partner.
// Everything outside texts is left for the parser to judge.
std::string replaceInvalidText(std::string_view doc) {
    std::string out;
    out.reserve(doc.size());
    bool inText = false;
    for (std::size_t i = 0; i < doc.size();) {
        const char c = doc[i];
        if (!inText) {
            if (c == '"') inText = true;
            out += c;
            ++i;
        } else if (c == '"') {
            inText = false;
            out += c;
            ++i;
        } else if (c == '\\') {
            const int unit = escapeAt(doc, i);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const int low = escapeAt(doc, i + 6);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    out.append(doc.substr(i, 12));
                    i += 12;
                } else {
                    out += "\\ufffd";
                    i += 6;
                }
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out += "\\ufffd";
                i += 6;
            } else {
                const std::size_t n = i + 1 < doc.size() ? 2 : 1;
                out.append(doc.substr(i, n));
                i += n;
            }
        } else {
            const utf8::Decoded d = utf8::decodeAt(doc, i);
            if (d.valid) {
                out.append(doc.substr(i, d.length));
                i += d.length;
            } else {
                out += utf8::kReplacement;
                // One byte at a time: a sequence cut off after two bytes gives two replacement
                // characters.
                ++i;
            }
        }
    }
    return out;
}

Error invalidMember(const std::string& path) { return Error("成员 " + path + " 的类型无效"); }

Status readText(const json& object, const char* key, const std::string& path, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_string()) return invalidMember(path);
    out = it->get<std::string>();
    return {};
}

Status readInteger(const json& object, const char* key, const std::string& path, std::int64_t& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
    // too, so this case must come first. 9223372036854775808 fits uint64_t but not int64_t and is
    // refused here.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return Error("成员 " + path + " 超出整数范围");
        }
        out = static_cast<std::int64_t>(v);
        return {};
    }
    if (it->is_number_integer()) {
        out = it->get<std::int64_t>();
        return {};
    }
    // Reached by floating-point numbers: 1.0 and 1e0 are refused although their value is whole,
    // and so are integers too large for 64 bits, which the parser stores as floating point.
    if (it->is_number()) return Error("成员 " + path + " 必须是整数");
    return invalidMember(path);
}

Status readBoolean(const json& object, const char* key, const std::string& path, bool& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_boolean()) return invalidMember(path);
    out = it->get<bool>();
    return {};
}

Result<Package> readPackage(const json& value, const std::string& path) {
    Package p;
    // A null entry gives a default Package, so its platform still gets a place in the map.
    if (value.is_null()) return p;
    if (!value.is_object()) return invalidMember(path);
    if (Status s = readText(value, "url", path + ".url", p.URL); !s) return s.error();
    if (Status s = readInteger(value, "size", path + ".size", p.Size); !s) return s.error();
    if (Status s = readText(value, "sha256", path + ".sha256", p.SHA256); !s) return s.error();
    return p;
}

Status readPackages(const json& object, Manifest& m) {
    const auto it = object.find("packages");
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_object()) return invalidMember("packages");
    for (const auto& [platform, value] : it->items()) {
        Result<Package> p = readPackage(value, "packages." + platform);
        if (!p) return p.error();
        m.Packages[platform] = std::move(p).value();
    }
    return {};
}

}  // namespace

Result<Manifest> decodeManifest(std::string_view bytes) {
    json doc;
    try {
        // Parsing also throws when anything but white space follows the first value, so "{} {}" is
        // refused.
        doc = json::parse(replaceInvalidText(bytes));
    } catch (const json::exception&) {
        return Error("不是有效的 JSON 文档");
    }
    if (!doc.is_object()) return Error("更新清单必须是 JSON 对象");
    Manifest m;
    // All readers run, in the order written, even after one has failed. The loop below then
    // reports the first failure in that order, and the partly filled m is dropped.
    const Status steps[] = {
        readInteger(doc, "schemaVersion", "schemaVersion", m.SchemaVersion),
        readText(doc, "version", "version", m.Version),
        readInteger(doc, "versionCode", "versionCode", m.VersionCode),
        readText(doc, "channel", "channel", m.Channel),
        readInteger(doc, "minSupportedVersionCode", "minSupportedVersionCode", m.MinSupportedVersionCode),
        readText(doc, "updatePolicy", "updatePolicy", m.UpdatePolicy),
        readText(doc, "releaseTime", "releaseTime", m.ReleaseTime),
        readText(doc, "releaseNotes", "releaseNotes", m.ReleaseNotes),
        readBoolean(doc, "silentDownload", "silentDownload", m.SilentDownload),
        readPackages(doc, m),
        readText(doc, "keyId", "keyId", m.KeyID),
        readText(doc, "signature", "signature", m.Signature),
    };
    for (const Status& s : steps) {
        if (!s) return s.error();
    }
    return m;
}

}  // namespace veltra::updatemanifest
