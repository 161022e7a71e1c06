// Opening the SSH connection of a cluster profile: name resolution and TCP
// connect within the connect limit, then handshake, host-key check before
// authentication, password then keyboard-interactive, within the handshake
// limit. Every step ends by its deadline whatever the peer sends; the time a
// prompt waits for the user moves the deadline on. Through jump hosts, each
// hop is dialled the same way with its own limits, and the next one over a
// channel of it; the cluster's connection owns the chain.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "remote/auth_prompt.hpp"
#include "remote/connection.hpp"
#include "remote/jump_hosts.hpp"
#include "remote/tcp_connect.hpp"

namespace veltra::remote {

enum class AuthMethod { Password, PublicKey, Agent };

struct sshConnectRequest {
    std::string Host;
    std::int64_t Port = 0;  // 0 means 22
    std::string Username;
    std::string Password;
    std::string Fingerprint;  // trusted fingerprint of the profile, or empty
    bool AcceptNewHostKey = false;
    std::string ConfirmedFingerprint;  // what the user confirmed, with AcceptNewHostKey
    AuthMethod Method = AuthMethod::Password;
    std::vector<std::string> IdentityFiles{};  // PublicKey: the private key files to try, in order
    std::string AgentSocket{};                 // Agent: the agent's socket; empty for $SSH_AUTH_SOCK
    // Asks the user what the password cannot answer (keyboard-interactive
    // prompts, a key's passphrase); without it such a login fails.
    PromptAsker Ask{};
    // The jump hosts in front of the cluster, dialled in this order, each
    // through a direct-tcpip channel of the one before; each hop's host key
    // is checked by its own Trust, and it logs in as above.
    std::vector<JumpHop> Jumps{};
};

struct DialLimits {
    std::chrono::milliseconds connect{12'000};    // name resolution and the TCP connect
    std::chrono::milliseconds handshake{20'000};  // handshake and authentication together
    KeepaliveLimits keepalive{};                  // of the connection once open
};

struct DialResult {
    std::shared_ptr<RemoteConnection> connection;  // null on failure
    // Of the key the cluster presented, or the hop named in `hop` when the
    // dial ended there; empty before the key exchange.
    std::string fingerprint;
    std::string hostKey;  // the presented key's wire encoding, with the fingerprint
    std::optional<Error> error;
    // "host:port" of the jump host where the dial failed; empty when it
    // reached the cluster. An unknown key there is an UnknownHostKey error.
    std::string hop;
    // "host:port" to fingerprint of each jump host whose key was accepted.
    std::map<std::string, std::string> jumpFingerprints;
};

// `resolve` serves the tests; the product resolves with getaddrinfo.
DialResult DialCluster(const sshConnectRequest& request, const DialLimits& limits = {},
                       const Resolver& resolve = systemResolve);

}  // namespace veltra::remote
