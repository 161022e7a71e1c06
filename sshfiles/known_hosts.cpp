/*
 * Decides whether known_hosts text confirms, contradicts or doesn't mention a server's key.
 * lookUpKnownHosts builds the name as the file would write it, then walks the lines, tests the
 * host field and compares the decoded key bytes. It gathers two flags over the text, because a
 * match on a later line outweighs an earlier conflict; only a revoked copy of the key ends the
 * walk at once. lookUpUserKnownHosts feeds it the user's own file.
 */
#include "sshfiles/known_hosts.hpp"

#include <optional>
#include <vector>

#include "common/ascii_text.hpp"
#include "common/encoding.hpp"
#include "sshfiles/hashed_host.hpp"
#include "sshfiles/host_patterns.hpp"
#include "sshfiles/user_files.hpp"

namespace veltra::sshfiles {
namespace {

std::vector<std::string> commaList(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view piece : splitAt(text, ',')) out.emplace_back(piece);
    return out;
}

// The key type at the head of a key's wire encoding (a uint32 length and the name).
std::optional<std::string_view> keyType(std::string_view blob) {
    if (blob.size() < 4) return std::nullopt;
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(blob[static_cast<std::size_t>(i)]);
    // The size check above keeps this subtraction from wrapping. A head of 00 00 00 0b, for
    // example, takes the next 11 bytes, as for ssh-ed25519.
    if (length == 0 || length > blob.size() - 4) return std::nullopt;
    return blob.substr(4, length);
}

bool hostFieldMatches(std::string_view field, const std::string& name) {
    // A hashed field stands for one exact name, so lists and wildcards apply only to plain fields.
    if (isHashedHost(field)) return matchesHashedHost(field, name);
    return matchesPatternList(commaList(field), name);
}

}  // namespace

const char* knownHostsName(KnownHostsAnswer answer) {
    switch (answer) {
        case KnownHostsAnswer::Match: return "match";
        case KnownHostsAnswer::Mismatch: return "mismatch";
        case KnownHostsAnswer::Absent: break;
    }
    return "absent";
}

KnownHostsAnswer lookUpKnownHosts(std::string_view text, std::string_view host, std::int64_t port,
                                  std::string_view hostKey) {
    const auto presentedType = keyType(hostKey);
    if (!presentedType) return KnownHostsAnswer::Absent;
    // OpenSSH compares host names in lower case and names a port other than 22 in brackets.
    std::string name = asciiLower(host);
    if (port != 0 && port != 22) name = "[" + name + "]:" + std::to_string(port);

    bool matched = false, conflicting = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline ends at the end of the text; start then becomes size + 1,
        // which stops the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto parts = splitWords(line);
        if (parts.empty() || parts[0].front() == '#') continue;
        bool revoked = false;
        if (parts[0].front() == '@') {
            if (parts[0] != "@revoked") continue;  // @cert-authority, or a marker OpenSSH does not know
            revoked = true;
            parts.erase(parts.begin());
        }
        // The count is tested first: a lone `@revoked` leaves parts empty here, and parts[0] would
        // then be out of bounds.
        if (parts.size() < 3 || !hostFieldMatches(parts[0], name)) continue;
        const auto key = decodeBase64(parts[2]);
        if (!key) continue;
        if (*key == hostKey) {
            if (revoked) return KnownHostsAnswer::Mismatch;
            matched = true;
        } else if (!revoked && keyType(*key) == presentedType) {
            // Reached for another key of the same type on a line without @revoked; a revoked key
            // other than the presented one says nothing about it.
            conflicting = true;
        }
    }
    if (matched) return KnownHostsAnswer::Match;
    return conflicting ? KnownHostsAnswer::Mismatch : KnownHostsAnswer::Absent;
}

KnownHostsAnswer lookUpUserKnownHosts(std::string_view host, std::int64_t port, std::string_view hostKey) {
    const std::string dir = userSSHDirectory();
    if (dir.empty()) return KnownHostsAnswer::Absent;
    const auto text = readIfPresent(dir + "/known_hosts", "known_hosts");
    if (!text || !text->has_value()) return KnownHostsAnswer::Absent;
    return lookUpKnownHosts(**text, host, port, hostKey);
}

}  // namespace veltra::sshfiles
