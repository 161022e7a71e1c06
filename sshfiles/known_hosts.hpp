// What the user's OpenSSH already trusts for a host: its known_hosts files
// (plain and hashed host names, `[host]:port`, wildcards and negation,
// `@revoked`; `@cert-authority` lines are not host keys and are passed over).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltra::sshfiles {

enum class KnownHostsAnswer {
    Match,     // an entry for the host holds the presented key
    Mismatch,  // entries for the host hold other keys of its type, or the key is revoked
    Absent,    // nothing for the host with a key of this type
};

// "match", "mismatch" or "absent", as the answer goes to the page.
const char* knownHostsName(KnownHostsAnswer answer);

// The answer of known_hosts `text` for the server's key (its wire encoding,
// which begins with the key type). Entries of other key types neither match
// nor conflict: OpenSSH too treats such a host as not yet known for this type.
KnownHostsAnswer lookUpKnownHosts(std::string_view text, std::string_view host, std::int64_t port,
                                  std::string_view hostKey);

// The same for ~/.ssh/known_hosts; a file that is missing or unreadable
// holds nothing.
KnownHostsAnswer lookUpUserKnownHosts(std::string_view host, std::int64_t port, std::string_view hostKey);

}  // namespace veltra::sshfiles
