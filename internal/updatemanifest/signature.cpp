/*
 * Checks that a manifest was signed by the holder of an Ed25519 key. DecodePublicKey turns the
 * base64 text of the key into the 32 raw bytes that Verify expects. Verify rebuilds the signed
 * message from the fields of the Manifest, not from the bytes received, so member order and
 * spacing do not matter. It does not apply the rules of Validate.
 */
#include <openssl/evp.h>

#include <memory>

#include "common/encoding.hpp"
#include "common/utf8.hpp"
#include "internal/updatemanifest/manifest.hpp"

namespace veltra::updatemanifest {

Result<std::string> DecodePublicKey(std::string_view text) {
    const std::optional<std::string> key = decodeBase64(utf8::trimSpace(text));
    if (!key || key->size() != 32) return Error("Ed25519 公钥格式无效");
    return *key;
}

Status Verify(std::string_view publicKey, const Manifest& manifest) {
    if (utf8::trimSpace(manifest.Signature).empty()) return Error("更新清单缺少数字签名");
    // Decoded untrimmed, unlike the public key.
    const std::optional<std::string> signature = decodeBase64(manifest.Signature);
    if (!signature || signature->size() != 64) return Error("更新清单签名格式无效");
    if (publicKey.size() != 32) return Error("Ed25519 公钥格式无效");

    const std::string message = canonicalSignedBytes(manifest);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                    publicKey.size()),
        EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Pure Ed25519: no digest, no context.
    const bool verified =
        key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    // A rejected key, a failed allocation and a wrong signature all end here. The && chain stops
    // at the first failure, so no null pointer reaches the later calls.
    if (!verified) return Error("更新清单数字签名验证失败");
    return {};
}

}  // namespace veltra::updatemanifest
