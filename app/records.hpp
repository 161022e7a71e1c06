// Records exchanged with the page, with their JSON forms.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace veltra {

namespace remote {
struct ShellEvent;
// The payload of "shell:data".
nlohmann::json toJSON(const ShellEvent& e);
}  // namespace remote

struct FreeClusterConfig {
    std::string ID;
    std::string Name;
    std::string Host;
    std::int64_t Port = 0;
    std::string Username;
    std::string Fingerprint;
    std::string AuthMethod{};  // empty: "password"
    std::string IdentityFile{};
    std::string JumpHost{};
};

struct ClusterSummary {
    std::string ID;
    std::string Name;
    std::string AuthType;
    std::string Host;
    std::int64_t Port = 0;
    std::string Username;
    std::string Fingerprint;
    std::string AuthMethod{};
    std::string IdentityFile{};
    std::string JumpHost{};
    std::map<std::string, std::string> JumpFingerprints{};  // "host:port" of each trusted jump host
};

struct ConnectRequest {
    std::string ClusterID;
    std::string Password;
    bool AcceptNewHostKey = false;
    // The fingerprint the user confirmed in the trust dialog; empty when none.
    std::string Fingerprint;
};

struct ConnectResult {
    bool Success = false;
    std::string Message;
    std::string Fingerprint;
    bool NeedsTrust = false;
    std::string SlurmVersion;
    // With NeedsTrust: "host:port" of the jump host whose key is new; empty
    // for the cluster's.
    std::string TrustHost;
    // With NeedsTrust: what the user's known_hosts says of the key ("match",
    // "mismatch", "absent"); otherwise "".
    std::string KnownHosts;
};

Result<FreeClusterConfig> parseFreeClusterConfig(const nlohmann::json& j);
Result<ConnectRequest> parseConnectRequest(const nlohmann::json& j);
nlohmann::json toJSON(const ClusterSummary& s);
nlohmann::json toJSON(const ConnectResult& r);

// The payload of "auth:prompt".
struct AuthPromptEvent;
nlohmann::json toJSON(const AuthPromptEvent& e);

// A registered connection whose network link failed ("connection:lost").
struct ConnectionLost {
    std::string ClusterID;
    std::string Message;
};
nlohmann::json toJSON(const ConnectionLost& l);

// What a click on a job's end notification opens ("notification:activated").
struct JobNotificationTarget {
    std::string ClusterID;
    std::string JobID;
};
nlohmann::json toJSON(const JobNotificationTarget& t);

}  // namespace veltra
