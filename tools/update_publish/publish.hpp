// The publishing side of updates: signing keys, the package entry of a ZIP
// archive and the signature of a manifest.
#pragma once

#include <string>

#include "common/result.hpp"
#include "internal/updatemanifest/manifest.hpp"

namespace veltra::publish {

// An Ed25519 key pair as raw bytes: a 32-byte private key and its 32-byte public key.
struct SigningKey {
    std::string privateKey;
    std::string publicKey;
};

Result<SigningKey> generateSigningKey();

// PKCS#8 PEM, as `openssl genpkey -algorithm ed25519` writes it.
Result<std::string> signingKeyToPEM(const SigningKey& key);
Result<SigningKey> signingKeyFromPEM(const std::string& pem);

// The public key as the client's build setting expects it (standard base64).
std::string publicKeySetting(const SigningKey& key);

// Size and SHA-256 of the archive at `path`, offered at `url`.
Result<updatemanifest::Package> describePackage(const std::string& path, const std::string& url);

// Sets the manifest's signature over its canonical signed bytes.
Status signManifest(const SigningKey& key, updatemanifest::Manifest& manifest);

}  // namespace veltra::publish
