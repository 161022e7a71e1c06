// Fetching the update manifest and checking what it offers.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "internal/updatemanifest/manifest.hpp"
#include "update/settings.hpp"

namespace veltra::update {

struct SignatureCheck {
    bool verified = false;
    std::string securityMessage;
};

struct FetchedManifest {
    updatemanifest::Manifest manifest;
    SignatureCheck signature;
};

// The largest manifest accepted, in bytes.
inline constexpr std::size_t kMaxManifestSize = 1'048'576;

// GET of the manifest URL under `stop` and the manifest limits, then
// decoding, validation and the signature check.
Result<FetchedManifest> fetchUpdateManifest(const UpdateSettings& settings, std::stop_token stop);

// With an empty key setting the manifest is taken unverified, with a
// security message that says so.
Result<SignatureCheck> verifyUpdateManifestSignature(const updatemanifest::Manifest& manifest,
                                                     std::string_view publicKeySetting);

// The package entry of this platform: an HTTPS address, a size from 1 byte
// to 4 GiB and a SHA-256 of 64 hexadecimal digits.
Status validateUpdatePackage(std::string_view url, std::int64_t size, std::string_view sha256);

}  // namespace veltra::update
