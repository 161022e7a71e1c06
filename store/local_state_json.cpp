// The document as it is kept in config.json: two-space indentation, keys in
// a fixed order, empty optional fields left out, unknown keys dropped.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_args.hpp"
#include "store/store.hpp"

namespace veltra {
namespace {

using ordered_json = nlohmann::ordered_json;

// Keys appear in the file in the order they are assigned here, because ordered_json keeps
// insertion order; moving a line changes the file's layout. Only id and name are written
// unconditionally, and a port of 0 counts as unset.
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
    if (!c.AuthMethod.empty()) j["authMethod"] = c.AuthMethod;
    if (!c.IdentityFile.empty()) j["identityFile"] = c.IdentityFile;
    if (!c.JumpHost.empty()) j["jumpHost"] = c.JumpHost;
    // A std::map becomes a JSON object with its hosts in sorted order, so equal maps give equal
    // text.
    if (!c.JumpFingerprints.empty()) j["jumpFingerprints"] = c.JumpFingerprints;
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
    // Written only when true; false is also the field's initial value in Submission.
    if (s.PathsRelativeToHome) j["pathsRelativeToHome"] = true;
    j["createdAt"] = s.CreatedAt;
    return j;
}

// The line and column (both from 1, the column in characters, as an editor
// shows it) of the byte at `offset` (from 0).
std::string positionText(const std::string& bytes, std::size_t offset) {
    // An offset past the end gives the position just after the last character.
    offset = std::min(offset, bytes.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\n') {
            ++line;
            column = 1;
        } else if ((byte & 0xC0) != 0x80) {  // not a UTF-8 continuation byte
            ++column;
        }
    }
    return "第 " + std::to_string(line) + " 行第 " + std::to_string(column) + " 列";
}

// An object of texts under `key`: a missing key or null is an empty one.
Status fingerprintsMember(const nlohmann::json& j, const char* key, std::map<std::string, std::string>& out) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    const Error invalid(std::string("字段 ") + key + " 无效：应为主机到指纹的对象", ErrorKind::InvalidArgument);
    if (!it->is_object()) return invalid;
    for (const auto& [host, fingerprint] : it->items()) {
        // One value that is not a text refuses the whole object. Entries copied before it stay in
        // out, which does no harm because readList drops the unfinished record.
        if (!fingerprint.is_string()) return invalid;
        out[host] = fingerprint.get<std::string>();
    }
    return {};
}

// The list under `key`: a missing key or null is an empty list.
Result<const nlohmann::json*> listAt(const nlohmann::json& doc, const char* key) {
    // Static, because the caller gets a pointer: it has to outlive this call. Otherwise the
    // pointer leads into doc and is valid only as long as doc lives.
    static const nlohmann::json kEmpty = nlohmann::json::array();
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return &kEmpty;
    if (!it->is_array()) return Error(std::string("字段 ") + key + " 无效：应为列表");
    return &*it;
}

// Reads the records of one list, naming the entry that does not fit.
template <typename Record, typename ReadMembers>
Status readList(const nlohmann::json& doc, const char* key, std::vector<Record>& out, ReadMembers readMembers) {
    auto list = listAt(doc, key);
    if (!list) return list.error();
    for (std::size_t i = 0; i < (*list)->size(); ++i) {
        const nlohmann::json& j = (**list)[i];
        // Entries are counted from 1 for the user: a fault at index 0 of clusters is reported as
        // "clusters 第 1 项".
        const std::string entry = std::string(key) + " 第 " + std::to_string(i + 1) + " 项";
        if (!j.is_object()) return Error(entry + "无效：应为对象");
        Record record;
        // readMembers has tried every member by the time this loop starts, so when several do not
        // fit, the first in the order of its list is the one reported.
        for (Status s : readMembers(j, record)) {
            if (!s) return Error(entry + "的" + s.error().message());
        }
        // Reached only when every member was read, so out never receives a half-filled record.
        // Records ahead of a faulty entry remain in out, and decodeLocalState discards them with
        // its state.
        out.push_back(std::move(record));
    }
    return {};
}

}  // namespace

// Both lists are created as arrays before anything is added, so an empty state is written with two
// empty lists and not with null or missing keys.
std::string encodeLocalState(const localState& state) {
    ordered_json doc;
    doc["clusters"] = ordered_json::array();
    for (const clusterRecord& c : state.clusters) doc["clusters"].push_back(encodeCluster(c));
    doc["submissions"] = ordered_json::array();
    for (const Submission& s : state.submissions) doc["submissions"].push_back(encodeSubmission(s));
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Syntax is checked first, then the shape of the document, then clusters and submissions in turn;
// the first failure ends the decoding and no partial state is returned. Keys that are not looked
// up here are ignored, so the next save leaves them out of the file.
Result<localState> decodeLocalState(const std::string& bytes) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::parse_error& e) {
        // e.byte counts from 1 and points at the byte the parser stopped on.
        return Error("不是有效的 JSON（" + positionText(bytes, e.byte == 0 ? 0 : e.byte - 1) + "）");
    } catch (const nlohmann::json::exception&) {
        return Error("不是有效的 JSON");
    }
    // find() on a value that is not an object reports the key as missing, so without this check a
    // file holding just 42 or [] would pass as an empty document.
    if (!doc.is_object()) return Error("内容无效：应为 JSON 对象");
    using jsonArgs::member;
    localState state;
    // A braced list is evaluated from left to right, so this order also decides which faulty
    // member is reported.
    Status clusters = readList(doc, "clusters", state.clusters, [](const nlohmann::json& j, clusterRecord& c) {
        return std::vector<Status>{member(j, "id", c.ID),
                                   member(j, "name", c.Name),
                                   member(j, "authType", c.AuthType),
                                   member(j, "host", c.Host),
                                   member(j, "port", c.Port),
                                   member(j, "username", c.Username),
                                   member(j, "fingerprint", c.Fingerprint),
                                   member(j, "lastWorkDir", c.LastWorkDir),
                                   member(j, "authMethod", c.AuthMethod),
                                   member(j, "identityFile", c.IdentityFile),
                                   member(j, "jumpHost", c.JumpHost),
                                   fingerprintsMember(j, "jumpFingerprints", c.JumpFingerprints)};
    });
    if (!clusters) return clusters.error();
    Status submissions = readList(doc, "submissions", state.submissions, [](const nlohmann::json& j, Submission& s) {
        return std::vector<Status>{member(j, "clusterId", s.ClusterID),
                                   member(j, "jobId", s.JobID),
                                   member(j, "jobName", s.JobName),
                                   member(j, "remoteDir", s.RemoteDir),
                                   member(j, "stdoutPath", s.StdoutPath),
                                   member(j, "stderrPath", s.StderrPath),
                                   member(j, "pathsRelativeToHome", s.PathsRelativeToHome),
                                   member(j, "createdAt", s.CreatedAt)};
    });
    if (!submissions) return submissions.error();
    return state;
}

}  // namespace veltra
