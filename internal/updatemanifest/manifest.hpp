// The update manifest: the JSON document that announces a release, its
// checks, and the exact bytes its Ed25519 signature covers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace veltra::updatemanifest {

struct Package {
    std::string URL;        // "url": HTTPS address of the ZIP archive
    std::int64_t Size = 0;  // "size": exact size in bytes
    std::string SHA256;     // "sha256": 64 hexadecimal digits, either case

    bool operator==(const Package&) const = default;
};

struct Manifest {
    std::int64_t SchemaVersion = 0;
    std::string Version;
    std::int64_t VersionCode = 0;
    std::string Channel;
    std::int64_t MinSupportedVersionCode = 0;
    std::string UpdatePolicy;
    std::string ReleaseTime;
    std::string ReleaseNotes;
    bool SilentDownload = false;
    std::map<std::string, Package> Packages;  // by platform key; std::map keeps byte order
    std::string KeyID;
    std::string Signature;  // standard base64 of the 64-byte signature

    // The first rule the manifest breaks, in a fixed order; the packages'
    // contents are checked separately, for one platform only.
    Status Validate() const;

    bool operator==(const Manifest&) const = default;
};

// Decodes a received document. Members not listed above are ignored; a
// member of the wrong JSON type, or a number that is not a 64-bit integer
// where one is declared, makes the document invalid; null counts as absent.
// Invalid UTF-8 and unpaired surrogate escapes in texts become U+FFFD.
Result<Manifest> decodeManifest(std::string_view bytes);

// Compact JSON in the declared member order, packages sorted by key, with
// the escapes of the signed form; keyId and signature are left out when empty.
std::string encodeManifest(const Manifest& manifest);

// The bytes the signature covers: the manifest without its signature, encoded
// as above.
std::string canonicalSignedBytes(const Manifest& manifest);

// The 32 bytes of an Ed25519 public key from its standard base64 (44
// characters); surrounding white space is ignored.
Result<std::string> DecodePublicKey(std::string_view text);

// Checks the manifest's Ed25519 signature over its canonical signed bytes.
Status Verify(std::string_view publicKey, const Manifest& manifest);

}  // namespace veltra::updatemanifest
