// The document as it is kept in config.json: two-space indentation, keys in
// a fixed order, empty optional fields left out, unknown keys dropped.
#include <string>

#include <nlohmann/json.hpp>

#include "store/store.hpp"

namespace veltra {
namespace {

using ordered_json = nlohmann::ordered_json;

ordered_json encodeCluster(const clusterRecord& c) {
    ordered_json j;
    j["id"] = c.ID;
    j["name"] = c.Name;
    if (!c.AuthType.empty()) j["authType"] = c.AuthType;
    if (!c.Host.empty()) j["host"] = c.Host;
    if (c.Port != 0) j["port"] = c.Port;
    if (!c.Username.empty()) j["username"] = c.Username;
    if (!c.Fingerprint.empty()) j["fingerprint"] = c.Fingerprint;
    if (!c.LastWorkDir.empty()) j["lastWorkDir"] = c.LastWorkDir;
    return j;
}

ordered_json encodeSubmission(const Submission& s) {
    ordered_json j;
    j["clusterId"] = s.ClusterID;
    j["jobId"] = s.JobID;
    j["jobName"] = s.JobName;
    j["remoteDir"] = s.RemoteDir;
    if (!s.StdoutPath.empty()) j["stdoutPath"] = s.StdoutPath;
    if (!s.StderrPath.empty()) j["stderrPath"] = s.StderrPath;
    if (s.PathsRelativeToHome) j["pathsRelativeToHome"] = true;
    j["createdAt"] = s.CreatedAt;
    return j;
}

// Reads an optional member; null or missing leaves the target as it is.
// A member of the wrong type is an error, as in any strict decoder.
template <typename T>
void readMember(const nlohmann::json& object, const char* key, T& target) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if constexpr (std::is_same_v<T, std::int64_t>) {
        if (!it->is_number_integer()) {
            throw nlohmann::json::type_error::create(302, std::string("field \"") + key + "\" is not an integer", &*it);
        }
    }
    target = it->get<T>();
}

const nlohmann::json& requireList(const nlohmann::json& doc, const char* key) {
    static const nlohmann::json kEmpty = nlohmann::json::array();
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return kEmpty;
    if (!it->is_array()) {
        throw nlohmann::json::type_error::create(302, std::string("field \"") + key + "\" is not a list", &*it);
    }
    return *it;
}

}  // namespace

std::string encodeLocalState(const localState& state) {
    ordered_json doc;
    doc["clusters"] = ordered_json::array();
    for (const clusterRecord& c : state.clusters) doc["clusters"].push_back(encodeCluster(c));
    doc["submissions"] = ordered_json::array();
    for (const Submission& s : state.submissions) doc["submissions"].push_back(encodeSubmission(s));
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<localState> decodeLocalState(const std::string& bytes) {
    try {
        const nlohmann::json doc = nlohmann::json::parse(bytes);
        if (!doc.is_object()) {
            throw nlohmann::json::type_error::create(302, "the document is not an object", &doc);
        }
        localState state;
        for (const nlohmann::json& j : requireList(doc, "clusters")) {
            if (!j.is_object()) throw nlohmann::json::type_error::create(302, "a cluster is not an object", &j);
            clusterRecord c;
            readMember(j, "id", c.ID);
            readMember(j, "name", c.Name);
            readMember(j, "authType", c.AuthType);
            readMember(j, "host", c.Host);
            readMember(j, "port", c.Port);
            readMember(j, "username", c.Username);
            readMember(j, "fingerprint", c.Fingerprint);
            readMember(j, "lastWorkDir", c.LastWorkDir);
            state.clusters.push_back(std::move(c));
        }
        for (const nlohmann::json& j : requireList(doc, "submissions")) {
            if (!j.is_object()) throw nlohmann::json::type_error::create(302, "a submission is not an object", &j);
            Submission s;
            readMember(j, "clusterId", s.ClusterID);
            readMember(j, "jobId", s.JobID);
            readMember(j, "jobName", s.JobName);
            readMember(j, "remoteDir", s.RemoteDir);
            readMember(j, "stdoutPath", s.StdoutPath);
            readMember(j, "stderrPath", s.StderrPath);
            readMember(j, "pathsRelativeToHome", s.PathsRelativeToHome);
            readMember(j, "createdAt", s.CreatedAt);
            state.submissions.push_back(std::move(s));
        }
        return state;
    } catch (const nlohmann::json::exception& e) {
        return Error::wrap("读取本地配置失败: ", Error(e.what()));
    }
}

}  // namespace veltra
