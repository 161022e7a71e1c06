/*
 * Checks a name against a hashed known_hosts field by hashing the name again under the field's own
 * salt and comparing the digests, since a hash can't be turned back into a name. The name must
 * come in the exact form that was hashed; nothing here changes its case or adds a port.
 */
#include "sshfiles/hashed_host.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "common/encoding.hpp"

namespace veltra::sshfiles {
namespace {

constexpr std::string_view kMagic = "|1|";
constexpr std::size_t kSHA1Size = 20;

}  // namespace

bool isHashedHost(std::string_view field) { return field.starts_with(kMagic); }

bool matchesHashedHost(std::string_view field, std::string_view name) {
    if (!isHashedHost(field)) return false;
    field.remove_prefix(kMagic.size());
    const std::size_t bar = field.find('|');
    if (bar == std::string_view::npos) return false;
    const auto salt = decodeBase64(field.substr(0, bar));
    const auto hash = decodeBase64(field.substr(bar + 1));
    // The size check on the hash keeps the 20-byte comparison below inside its buffer.
    if (!salt || !hash || salt->size() != kSHA1Size || hash->size() != kSHA1Size) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
             reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest, &length) == nullptr ||
        length != kSHA1Size) {
        return false;
    }
    return CRYPTO_memcmp(digest, hash->data(), kSHA1Size) == 0;
}

}  // namespace veltra::sshfiles
