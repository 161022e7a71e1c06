// The signed form is written by hand: its member order and escapes are exact.
#include <cstdio>

#include "common/utf8.hpp"
#include "internal/updatemanifest/manifest.hpp"

namespace veltra::updatemanifest {
namespace {

void writeText(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::decodeAt(text, i);
        if (!d.valid) {
            out += utf8::kReplacement;
            ++i;
            continue;
        }
        const char32_t cp = d.cp;
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        case 0x2028: out += "\\u2028"; break;
        case 0x2029: out += "\\u2029"; break;
        default:
            if (cp < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
                out += buf;
            } else {
                out.append(text.substr(i, d.length));
            }
        }
        i += d.length;
    }
    out += '"';
}

void writeMember(std::string& out, std::string_view key, bool& first) {
    if (!first) out += ',';
    first = false;
    writeText(out, key);
    out += ':';
}

}  // namespace

std::string encodeManifest(const Manifest& m) {
    std::string out = "{";
    bool first = true;
    const auto text = [&](std::string_view key, std::string_view value) {
        writeMember(out, key, first);
        writeText(out, value);
    };
    const auto integer = [&](std::string_view key, std::int64_t value) {
        writeMember(out, key, first);
        out += std::to_string(value);
    };
    integer("schemaVersion", m.SchemaVersion);
    text("version", m.Version);
    integer("versionCode", m.VersionCode);
    text("channel", m.Channel);
    integer("minSupportedVersionCode", m.MinSupportedVersionCode);
    text("updatePolicy", m.UpdatePolicy);
    text("releaseTime", m.ReleaseTime);
    text("releaseNotes", m.ReleaseNotes);
    writeMember(out, "silentDownload", first);
    out += m.SilentDownload ? "true" : "false";
    writeMember(out, "packages", first);
    out += '{';
    bool firstPackage = true;
    for (const auto& [platform, package] : m.Packages) {
        writeMember(out, platform, firstPackage);
        out += "{\"url\":";
        writeText(out, package.URL);
        out += ",\"size\":" + std::to_string(package.Size) + ",\"sha256\":";
        writeText(out, package.SHA256);
        out += '}';
    }
    out += '}';
    if (!m.KeyID.empty()) text("keyId", m.KeyID);
    if (!m.Signature.empty()) text("signature", m.Signature);
    out += '}';
    return out;
}

std::string canonicalSignedBytes(const Manifest& manifest) {
    Manifest unsigned_ = manifest;
    unsigned_.Signature.clear();
    return encodeManifest(unsigned_);
}

}  // namespace veltra::updatemanifest
