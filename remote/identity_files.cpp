#include "remote/identity_files.hpp"

#include <sys/stat.h>

#include <cstdint>

#include "common/encoding.hpp"

namespace veltra::remote {
namespace {

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The text between a PEM-style armour's begin and end lines.
std::string_view armoured(std::string_view text, std::string_view label) {
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    const std::size_t from = text.find(begin);
    if (from == std::string_view::npos) return {};
    const std::size_t bodyStart = from + begin.size();
    const std::size_t to = text.find(end, bodyStart);
    if (to == std::string_view::npos) return {};
    return text.substr(bodyStart, to - bodyStart);
}

// The cipher an OpenSSH-format key names ("none" when it has no passphrase);
// empty when the text is not such a key.
std::string openSSHCipher(std::string_view text) {
    std::string base64;
    for (const char c : armoured(text, "OPENSSH PRIVATE KEY")) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') base64 += c;
    }
    const auto bytes = decodeBase64(base64);
    constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
    if (!bytes || bytes->size() < kMagic.size() + 4 || std::string_view(*bytes).substr(0, kMagic.size()) != kMagic) {
        return {};
    }
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        length = (length << 8U) | static_cast<unsigned char>((*bytes)[kMagic.size() + i]);
    }
    if (length > bytes->size() - kMagic.size() - 4) return {};
    return bytes->substr(kMagic.size() + 4, length);
}

}  // namespace

Result<std::vector<std::string>> identityFiles(const std::string& identityFile, const std::string& home) {
    if (!identityFile.empty()) {
        const std::string path = identityFile.starts_with("~/") ? home + identityFile.substr(1) : identityFile;
        if (!isFile(path)) return Error("找不到私钥文件: " + path, ErrorKind::NotFound);
        return std::vector<std::string>{path};
    }
    std::vector<std::string> found;
    for (const char* name : kDefaultIdentityNames) {
        const std::string path = home + "/.ssh/" + name;
        if (isFile(path)) found.push_back(path);
    }
    if (found.empty()) {
        return Error("没有可用的私钥：~/.ssh 下没有 id_ed25519、id_ecdsa 或 id_rsa，请在集群设置中指定私钥文件",
                     ErrorKind::NotFound);
    }
    return found;
}

bool keyIsEncrypted(std::string_view keyText) {
    const std::string cipher = openSSHCipher(keyText);
    if (!cipher.empty()) return cipher != "none";
    return keyText.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
           keyText.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

}  // namespace veltra::remote
