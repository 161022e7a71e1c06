// Host-key trust on first use: the fingerprint form OpenSSH prints and the
// decision taken on the key a server presents, before authentication.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace veltra::remote {

// "SHA256:" + standard base64 without padding of the SHA-256 digest of the
// key's wire encoding.
std::string sha256Fingerprint(std::string_view digest);

// The one error value for an untrusted key: "unknown SSH host key".
const Error& unknownHostKeyError();

struct HostKeyPolicy {
    std::string stored;      // the profile's trusted fingerprint, or empty
    bool acceptNew = false;  // the user confirmed `confirmed`
    std::string confirmed;   // the fingerprint the user confirmed
};

// Accepts the presented fingerprint or gives the reason to refuse it.
Status checkHostKey(const HostKeyPolicy& policy, const std::string& presented);

// OpenSSH's host-key algorithm preference, so the key shown is the one `ssh`
// shows, limited to what libssh2 knows and without certificates (a
// certificate's fingerprint is not its key's); ssh-rsa last, for old servers.
inline constexpr const char* kHostKeyPreference =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";

}  // namespace veltra::remote
