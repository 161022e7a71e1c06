// Opening the SSH connection of a cluster profile: TCP connect, handshake,
// host-key check before authentication, password then keyboard-interactive.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "remote/connection.hpp"

namespace veltra::remote {

struct sshConnectRequest {
    std::string Host;
    std::int64_t Port = 0;  // 0 means 22
    std::string Username;
    std::string Password;
    std::string Fingerprint;            // trusted fingerprint of the profile, or empty
    bool AcceptNewHostKey = false;
    std::string ConfirmedFingerprint;   // what the user confirmed, with AcceptNewHostKey
};

struct DialLimits {
    std::chrono::milliseconds connect{12'000};    // the TCP connect alone
    std::chrono::milliseconds handshake{20'000};  // handshake and authentication together
};

struct DialResult {
    std::shared_ptr<RemoteConnection> connection;  // null on failure
    std::string fingerprint;                       // of the presented key; empty before the key exchange
    std::optional<Error> error;
};

DialResult DialCluster(const sshConnectRequest& request, const DialLimits& limits = {});

// "host:port", or "[host]:port" when the host contains a colon.
std::string dialAddress(const std::string& host, std::int64_t port);

}  // namespace veltra::remote
