// The signed form is written by hand: its member order and escapes are exact.
#include "common/json_text.hpp"
#include "common/utf8.hpp"
#include "internal/updatemanifest/manifest.hpp"

namespace veltra::updatemanifest {
namespace {

// Every invalid byte becomes one U+FFFD (utf8::toValid would merge a run of
// them into one), then the text is quoted with the HTML-safe escapes.
void writeText(std::string& out, std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::decodeAt(text, i);
        if (d.valid) {
            valid.append(text.substr(i, d.length));
            i += d.length;
        } else {
            valid += utf8::kReplacement;
            // Only one byte is skipped, so the next is tried as the start of a character: E2 82
            // followed by "A" gives two U+FFFD and then "A".
            ++i;
        }
    }
    out += jsonQuoted(valid);
}

// Writes the separator and the key; the caller must write the value next. The flag belongs to one
// object, so a nested object needs its own.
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
    // The signature covers these exact bytes: reordering, renaming or adding a member changes
    // them, and signatures made earlier no longer match.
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
    // The key ID, when present, is part of the signed bytes, so changing it invalidates the
    // signature.
    if (!m.KeyID.empty()) text("keyId", m.KeyID);
    if (!m.Signature.empty()) text("signature", m.Signature);
    out += '}';
    return out;
}

std::string canonicalSignedBytes(const Manifest& manifest) {
    Manifest unsigned_ = manifest;
    // An empty signature is left out entirely, so the bytes are the same before signing and after
    // the signature has been filled in. Clearing it on a copy keeps the caller's manifest intact.
    unsigned_.Signature.clear();
    return encodeManifest(unsigned_);
}

}  // namespace veltra::updatemanifest
