/*
 * Turns JSON objects from the page into request records, and results and event payloads into JSON.
 * A parser fills a default record key by key and gives back either the whole record or the first
 * error. The toJSON overloads are chosen by type, which is how the operation table converts a
 * result without naming its function.
 */
#include "app/records.hpp"

#include "app/auth_prompts.hpp"
#include "common/json_args.hpp"
#include "remote/shell_session.hpp"

namespace veltra {

Result<FreeClusterConfig> parseFreeClusterConfig(const nlohmann::json& j) {
    FreeClusterConfig c;
    // All the member calls are evaluated while the list is built, before the loop tests the first
    // status. Every key is therefore read even when an early one fails, which argumentShape needs
    // to learn the keys from an empty object. The error returned is the first in list order.
    for (Status s :
         {jsonArgs::member(j, "id", c.ID), jsonArgs::member(j, "name", c.Name), jsonArgs::member(j, "host", c.Host),
          jsonArgs::member(j, "port", c.Port), jsonArgs::member(j, "username", c.Username),
          jsonArgs::member(j, "fingerprint", c.Fingerprint), jsonArgs::member(j, "authMethod", c.AuthMethod),
          jsonArgs::member(j, "identityFile", c.IdentityFile), jsonArgs::member(j, "jumpHost", c.JumpHost)}) {
        if (!s) return s.error();
    }
    return c;
}

Result<ConnectRequest> parseConnectRequest(const nlohmann::json& j) {
    ConnectRequest r;
    // Listed in one go for the same reason; a new key belongs in this list, not after the loop.
    for (Status s : {jsonArgs::member(j, "clusterId", r.ClusterID), jsonArgs::member(j, "password", r.Password),
                     jsonArgs::member(j, "acceptNewHostKey", r.AcceptNewHostKey),
                     jsonArgs::member(j, "fingerprint", r.Fingerprint)}) {
        if (!s) return s.error();
    }
    return r;
}

nlohmann::json toJSON(const ClusterSummary& s) {
    nlohmann::json j{{"id", s.ID}, {"name", s.Name}, {"authType", s.AuthType}};
    // Optional fields are left out when empty, and the port when 0, so the page sees a missing key
    // instead of a blank value.
    if (!s.Host.empty()) j["host"] = s.Host;
    if (s.Port != 0) j["port"] = s.Port;
    if (!s.Username.empty()) j["username"] = s.Username;
    if (!s.Fingerprint.empty()) j["fingerprint"] = s.Fingerprint;
    // Sent even when empty, unlike its neighbours.
    j["authMethod"] = s.AuthMethod;
    if (!s.IdentityFile.empty()) j["identityFile"] = s.IdentityFile;
    if (!s.JumpHost.empty()) j["jumpHost"] = s.JumpHost;
    // The map becomes an object keyed by "host:port".
    if (!s.JumpFingerprints.empty()) j["jumpFingerprints"] = s.JumpFingerprints;
    return j;
}

nlohmann::json toJSON(const ConnectResult& r) {
    nlohmann::json j = {{"success", r.Success},       {"message", r.Message},           {"fingerprint", r.Fingerprint},
                        {"needsTrust", r.NeedsTrust}, {"slurmVersion", r.SlurmVersion}, {"knownHosts", r.KnownHosts}};
    if (!r.TrustHost.empty()) j["trustHost"] = r.TrustHost;
    return j;
}

nlohmann::json toJSON(const AuthPromptEvent& e) {
    // An explicit array, so that a request without prompts gives [] and not null.
    nlohmann::json prompts = nlohmann::json::array();
    for (const remote::PromptLine& line : e.Prompt.prompts)
        prompts.push_back({{"text", line.text}, {"echo", line.echo}});
    return {{"promptId", e.PromptID},
            {"clusterId", e.ClusterID},
            {"host", e.Prompt.host},
            {"name", e.Prompt.name},
            {"instruction", e.Prompt.instruction},
            {"prompts", prompts},
            {"keyFile", e.Prompt.keyFile}};
}

nlohmann::json toJSON(const ConnectionLost& l) { return {{"clusterId", l.ClusterID}, {"message", l.Message}}; }

nlohmann::json toJSON(const JobNotificationTarget& t) { return {{"clusterId", t.ClusterID}, {"jobId", t.JobID}}; }

// Defined in the namespace of ShellEvent, where an unqualified toJSON call finds it through its
// argument.
nlohmann::json remote::toJSON(const ShellEvent& e) {
    return {{"sessionId", e.SessionID}, {"data", e.Data}, {"closed", e.Closed}, {"message", e.Message}};
}

}  // namespace veltra
