#include "remote/host_key.hpp"

#include <openssl/evp.h>

#include <vector>

namespace veltra::remote {

std::string sha256Fingerprint(std::string_view digest) {
    std::vector<unsigned char> encoded(4 * ((digest.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(digest.data()),
                                  static_cast<int>(digest.size()));
    std::string text(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '=') text.pop_back();
    return "SHA256:" + text;
}

const Error& unknownHostKeyError() {
    static const Error error("unknown SSH host key", ErrorKind::UnknownHostKey);
    return error;
}

Status checkHostKey(const HostKeyPolicy& policy, const std::string& presented) {
    if (!policy.stored.empty()) {
        if (presented == policy.stored) return {};
        return Error("SSH 主机指纹已变化：已保存 " + policy.stored + "，当前 " + presented);
    }
    if (policy.acceptNew && !policy.confirmed.empty() && presented == policy.confirmed) return {};
    return unknownHostKeyError();
}

}  // namespace veltra::remote
