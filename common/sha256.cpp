/*
 * Feeds bytes piecewise into an OpenSSL digest context and renders the result in hexadecimal.
 * hashFileDescriptor drives one such hash, reading from the descriptor's current offset and
 * leaving it open.
 */
#include "common/sha256.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/encoding.hpp"
#include "common/os_error.hpp"

namespace veltra {

SHA256Hash::SHA256Hash() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
}

SHA256Hash::~SHA256Hash() = default;

void SHA256Hash::add(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }

std::string SHA256Hash::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Finalising ends the context: neither add nor a second hexDigest may follow on this object.
    EVP_DigestFinal_ex(ctx_.get(), digest, &n);
    return hexLower(std::string_view(reinterpret_cast<const char*>(digest), n));
}

Result<std::string> hashFileDescriptor(int fd, const std::string& path, std::stop_token stop) {
    SHA256Hash hash;
    std::vector<char> buf(256 * 1024);
    for (;;) {
        // Looked at before each read of up to 256 KiB; a read already blocked is not woken by it.
        if (stop.stop_requested()) return Error("已取消", ErrorKind::Cancelled);
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return osError("read", path, errno);
        }
        if (n == 0) break;
        hash.add(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    return hash.hexDigest();
}

}  // namespace veltra
