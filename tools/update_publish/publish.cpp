/*
 * Makes Ed25519 signing keys, moves them to and from PEM, measures an update archive and signs a
 * manifest. Keys pass between the functions as the raw 32-byte strings of SigningKey; privateKeyOf
 * turns them into an OpenSSL key for one call, and rawKeys goes the other way. Nothing is kept
 * between calls. A manifest must be complete before it is signed, since a later change to its
 * signed fields leaves the signature stale.
 */
#include "tools/update_publish/publish.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/encoding.hpp"
#include "common/os_error.hpp"
#include "common/sha256.hpp"

namespace veltra::publish {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Only the private half is read: OpenSSL derives the public key from it, so key.publicKey plays no
// part in signing or encoding. A private key that is not 32 bytes long gives a null pointer, which
// callers must test.
PKey privateKeyOf(const SigningKey& key) {
    return PKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(key.privateKey.data()),
                                             key.privateKey.size()),
                EVP_PKEY_free);
}

Result<SigningKey> rawKeys(EVP_PKEY* pkey) {
    SigningKey key;
    key.privateKey.resize(32);
    key.publicKey.resize(32);
    // The lengths go in as buffer sizes and come back as bytes written, hence the later test
    // against 32.
    std::size_t privateLength = 32, publicLength = 32;
    if (EVP_PKEY_get_raw_private_key(pkey, reinterpret_cast<unsigned char*>(key.privateKey.data()), &privateLength) !=
            1 ||
        EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(key.publicKey.data()), &publicLength) != 1 ||
        privateLength != 32 || publicLength != 32) {
        return Error("not an Ed25519 key");
    }
    return key;
}

}  // namespace

Result<SigningKey> generateSigningKey() {
    EVP_PKEY* raw = nullptr;
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
        return Error("cannot generate an Ed25519 key");
    }
    const PKey pkey(raw, EVP_PKEY_free);
    return rawKeys(pkey.get());
}

Result<std::string> signingKeyToPEM(const SigningKey& key) {
    const PKey pkey = privateKeyOf(key);
    const Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!pkey || !bio || PEM_write_bio_PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return Error("cannot encode the key");
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO and go with it on return, so they are copied here.
    return std::string(data, static_cast<std::size_t>(n));
}

Result<SigningKey> signingKeyFromPEM(const std::string& pem) {
    const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    const PKey pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    // An X25519 key also has 32 raw bytes on each side, so rawKeys alone would accept one; the
    // type test keeps it out.
    if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519) return Error("not an Ed25519 private key in PEM");
    return rawKeys(pkey.get());
}

std::string publicKeySetting(const SigningKey& key) { return encodeBase64(key.publicKey); }

Result<updatemanifest::Package> describePackage(const std::string& path, const std::string& url) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return osError("open", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so the value from fstat is saved first.
        const int err = errno;
        ::close(fd);
        return osError("stat", path, err);
    }
    // Reads the same descriptor that fstat measured, so size and digest concern one file even if
    // the path is renamed meanwhile.
    Result<std::string> digest = hashFileDescriptor(fd, path);
    ::close(fd);
    if (!digest) return digest.error();
    return updatemanifest::Package{url, static_cast<std::int64_t>(st.st_size), *digest};
}

Status signManifest(const SigningKey& key, updatemanifest::Manifest& manifest) {
    const std::string message = updatemanifest::canonicalSignedBytes(manifest);
    const PKey pkey = privateKeyOf(key);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 does its own hashing, so no digest is named and the whole message goes in with one
    // call.
    if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != 64) {
        return Error("cannot sign the manifest");
    }
    // Reached only on success, so a failed signing leaves Signature untouched. The 64 raw bytes
    // become 88 base64 characters.
    manifest.Signature = encodeBase64(signature);
    return {};
}

}  // namespace veltra::publish
