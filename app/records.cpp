#include "app/records.hpp"

#include "common/json_args.hpp"

namespace veltra {

Result<FreeClusterConfig> parseFreeClusterConfig(const nlohmann::json& j) {
    FreeClusterConfig c;
    for (Status s : {json_args::member(j, "id", c.ID), json_args::member(j, "name", c.Name),
                     json_args::member(j, "host", c.Host), json_args::member(j, "port", c.Port),
                     json_args::member(j, "username", c.Username),
                     json_args::member(j, "fingerprint", c.Fingerprint)}) {
        if (!s) return s.error();
    }
    return c;
}

Result<ConnectRequest> parseConnectRequest(const nlohmann::json& j) {
    ConnectRequest r;
    for (Status s : {json_args::member(j, "clusterId", r.ClusterID), json_args::member(j, "password", r.Password),
                     json_args::member(j, "acceptNewHostKey", r.AcceptNewHostKey),
                     json_args::member(j, "fingerprint", r.Fingerprint)}) {
        if (!s) return s.error();
    }
    return r;
}

nlohmann::json toJSON(const ClusterSummary& s) {
    nlohmann::json j{{"id", s.ID}, {"name", s.Name}, {"authType", s.AuthType}};
    if (!s.Host.empty()) j["host"] = s.Host;
    if (s.Port != 0) j["port"] = s.Port;
    if (!s.Username.empty()) j["username"] = s.Username;
    if (!s.Fingerprint.empty()) j["fingerprint"] = s.Fingerprint;
    return j;
}

nlohmann::json toJSON(const ConnectResult& r) {
    return {{"success", r.Success},
            {"message", r.Message},
            {"fingerprint", r.Fingerprint},
            {"needsTrust", r.NeedsTrust},
            {"slurmVersion", r.SlurmVersion}};
}

}  // namespace veltra
