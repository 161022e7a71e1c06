// The local store: one JSON document of cluster profiles and submissions,
// held in memory and written back whole after every change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/mutex.hpp"
#include "common/result.hpp"
#include "store/config_file.hpp"

namespace veltra {

struct clusterRecord {
    std::string ID;
    std::string Name;
    std::string AuthType;
    std::string Host;
    std::int64_t Port = 0;
    std::string Username;
    std::string Fingerprint;
    std::string LastWorkDir;
    std::string AuthMethod{};    // "password" (also when empty), "publicKey" or "agent"
    std::string IdentityFile{};  // for "publicKey"; empty: OpenSSH's default files
    std::string JumpHost{};      // ProxyJump form; empty: none
    // "host:port" of each jump host to its trusted fingerprint.
    std::map<std::string, std::string> JumpFingerprints{};

    bool operator==(const clusterRecord&) const = default;
};

struct Submission {
    std::string ClusterID;
    std::string JobID;
    std::string JobName;
    std::string RemoteDir;
    std::string StdoutPath;
    std::string StderrPath;
    bool PathsRelativeToHome = false;
    std::string CreatedAt;  // RFC 3339 with fractional seconds, as written

    bool operator==(const Submission&) const = default;
};

struct localState {
    std::vector<clusterRecord> clusters;
    std::vector<Submission> submissions;
};

// The file-system calls of a write, replaceable so tests can make one fail.
struct StoreFileOps {
    std::function<Status(const std::string& path, const std::string& bytes)> writeFileSynced;
    std::function<Status(const std::string& from, const std::string& to)> rename;
    static StoreFileOps system();
};

// Thread-safe: every operation holds the store's lock from its start to its
// end. Processes sharing the file take turns too: every change holds the
// file's advisory lock and starts from the document the file holds then, so
// none loses another's. Reads answer from the document as this process last
// read or wrote it.
class Store {
public:
    // Opens the store at `path` ("<dir>/config.json"); the directory must exist.
    // Beside the file lie its lock file ("config.json.lock") and, after a
    // failed write, this process's temporary file ("config.json.<pid>.tmp").
    // A file larger than `maxBytes` is not read, and a change that would make
    // the file larger is refused with the file left as it was.
    static Result<std::unique_ptr<Store>> open(std::string path, StoreFileOps ops = StoreFileOps::system(),
                                               std::size_t maxBytes = kMaxConfigBytes);

    const std::string& path() const { return path_; }

    std::vector<clusterRecord> ListClusters();
    std::optional<clusterRecord> FindCluster(const std::string& id);
    std::pair<clusterRecord, Status> SaveCluster(clusterRecord record);
    Status SaveFingerprint(const std::string& id, const std::string& fingerprint);
    // Adds the jump hosts' fingerprints to the profile's; one stored for a
    // host stays as it is.
    Status SaveJumpFingerprints(const std::string& id, const std::map<std::string, std::string>& fingerprints);
    Status SaveLastWorkDir(const std::string& id, const std::string& directory);
    Status DeleteCluster(const std::string& id);
    Status AddSubmission(const Submission& submission);
    std::optional<Submission> FindSubmission(const std::string& clusterID, const std::string& jobID);
    // The cluster's newest submissions, at most `limit`, newest first.
    std::vector<Submission> RecentSubmissions(const std::string& clusterID, std::size_t limit);

private:
    Store(std::string path, localState state, StoreFileOps ops, std::size_t maxBytes);
    // Runs `apply` with `mu_` and the file's lock held, on the document as the
    // file holds it now; `apply` writes it back with writeLocked.
    Status change(const std::function<Status()>& apply) EXCLUDES(mu_);
    Status writeLocked() REQUIRES(mu_);
    clusterRecord* findLocked(const std::string& id) REQUIRES(mu_);

    Mutex mu_;
    const std::string path_;
    localState state_ GUARDED_BY(mu_);
    const StoreFileOps ops_;
    const std::size_t maxBytes_;
};

// Opens the store in "$XDG_CONFIG_HOME/Brackwell" (else "~/.config/Brackwell"),
// creating the directory with mode 0700.
Result<std::unique_ptr<Store>> NewStore();
using StoreOpener = std::function<Result<std::unique_ptr<Store>>()>;

// Encodes and decodes the document exactly as it is kept in the file. A
// decoding error says in the user's words what is wrong ("不是有效的 JSON（第 1
// 行第 5 列）"), without the file's name.
std::string encodeLocalState(const localState& state);
Result<localState> decodeLocalState(const std::string& bytes);

}  // namespace veltra
