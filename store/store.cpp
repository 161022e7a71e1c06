/*
 * Keeps the document in state_ and carries each change through to the file. Lookups take mu_ and
 * answer from memory without touching the file. A change goes through change(), which takes mu_
 * and then the file lock, reloads the document and runs the caller's step. That step edits state_
 * and calls writeLocked(), which writes a temporary file and renames it over the real one. Both
 * locks are held until the write has ended.
 */
#include "store/store.hpp"

#include <unistd.h>

#include "common/local_dirs.hpp"
#include "common/posix_path.hpp"
#include "common/random_id.hpp"
#include "store/config_file.hpp"

namespace veltra {
namespace {

// Works on a copy: callers see "free", while the stored record and the file keep the empty value.
clusterRecord withDefaultAuthType(clusterRecord record) {
    if (record.AuthType.empty()) record.AuthType = "free";
    return record;
}

// The document the file holds now: empty when there is no file.
Result<localState> readLocalState(const std::string& path, std::size_t maxBytes) {
    auto bytes = readConfigFile(path, maxBytes);
    if (!bytes) return bytes.error();
    // Only a missing file counts as empty. A file of zero bytes goes on to the decoder and is
    // refused as invalid JSON.
    if (!*bytes) return localState{};
    auto state = decodeLocalState(**bytes);
    if (!state) return Error::wrap("读取本地配置失败: " + path + ": ", state.error());
    return state;
}

}  // namespace

StoreFileOps StoreFileOps::system() { return StoreFileOps{veltra::writeFileSynced, veltra::renameDurably}; }

Store::Store(std::string path, localState state, StoreFileOps ops, std::size_t maxBytes)
    : path_(std::move(path)), state_(std::move(state)), ops_(std::move(ops)), maxBytes_(maxBytes) {}

Result<std::unique_ptr<Store>> Store::open(std::string path, StoreFileOps ops, std::size_t maxBytes) {
    auto state = readLocalState(path, maxBytes);
    if (!state) return state.error();
    // make_unique cannot reach the private constructor. The document is read before this, so a
    // Store never exists without one that was decoded.
    return std::unique_ptr<Store>(new Store(std::move(path), std::move(state).value(), std::move(ops), maxBytes));
}

Result<std::unique_ptr<Store>> NewStore() {
    auto base = xdgDirectory("XDG_CONFIG_HOME", ".config");
    if (!base) return Error::wrap("找不到本地配置目录: ", base.error());
    const std::string dir = posixPath::join(*base, "Brackwell");
    if (Status made = makeDirectories(dir, 0700); !made) return Error::wrap("创建本地配置目录失败: ", made.error());
    return Store::open(posixPath::join(dir, "config.json"));
}

Status Store::change(const std::function<Status()>& apply) {
    MutexLock lock(mu_);
    // Taken before the reload and held until apply returns; releasing it in between would let
    // another process write a document that this change then overwrites.
    auto fileLock = ConfigFileLock::acquire(path_);
    if (!fileLock) return fileLock.error();
    // Another process may have changed the file since this one last read it.
    auto current = readLocalState(path_, maxBytes_);
    if (!current) return current.error();
    // From here on state_ shows what other processes saved, even if apply then fails.
    state_ = std::move(current).value();
    return apply();
}

Status Store::writeLocked() {
    const std::string bytes = encodeLocalState(state_);
    // Never write what the next start would refuse to read.
    if (Status fits = checkConfigSize(path_, bytes, maxBytes_); !fits) return fits;
    // Lies in the same folder as the real file, which a rename needs in order to replace it in one
    // step. Until then path_ keeps its old content in full.
    const std::string tmp = temporaryPathOf(path_);
    if (Status written = ops_.writeFileSynced(tmp, bytes); !written) {
        // A partly written file is of no use, and its name is this process's
        // own: no later run would overwrite it. Removing it gives back its room.
        ::unlink(tmp.c_str());
        return written;
    }
    return ops_.rename(tmp, path_);
}

// The pointer leads into the vector: it is good only while mu_ is held and until the list is
// reloaded, extended or shortened.
clusterRecord* Store::findLocked(const std::string& id) {
    for (clusterRecord& c : state_.clusters) {
        if (c.ID == id) return &c;
    }
    return nullptr;
}

std::vector<clusterRecord> Store::ListClusters() {
    MutexLock lock(mu_);
    std::vector<clusterRecord> out;
    out.reserve(state_.clusters.size());
    for (const clusterRecord& c : state_.clusters) out.push_back(withDefaultAuthType(c));
    return out;
}

std::optional<clusterRecord> Store::FindCluster(const std::string& id) {
    MutexLock lock(mu_);
    if (const clusterRecord* c = findLocked(id)) return withDefaultAuthType(*c);
    return std::nullopt;
}

std::pair<clusterRecord, Status> Store::SaveCluster(clusterRecord record) {
    Status written = change([&]() REQUIRES(mu_) {
        if (record.ID.empty()) record.ID = randomID();
        // The whole record is replaced, so fields the caller left empty clear the stored ones.
        if (clusterRecord* existing = findLocked(record.ID)) {
            *existing = record;
        } else {
            state_.clusters.push_back(record);
        }
        return writeLocked();
    });
    // Carries the new ID back to the caller. If the lock or the reload failed, apply never ran and
    // an empty ID is still empty.
    return {record, written};
}

Status Store::SaveFingerprint(const std::string& id, const std::string& fingerprint) {
    return change([&]() REQUIRES(mu_) -> Status {
        // Looked up after the reload, so a profile another process has deleted gives NotFound and
        // is not brought back.
        clusterRecord* c = findLocked(id);
        if (c == nullptr) return Error("集群配置不存在", ErrorKind::NotFound);
        c->Fingerprint = fingerprint;
        return writeLocked();
    });
}

Status Store::SaveJumpFingerprints(const std::string& id, const std::map<std::string, std::string>& fingerprints) {
    return change([&]() REQUIRES(mu_) -> Status {
        clusterRecord* c = findLocked(id);
        if (c == nullptr) return Error("集群配置不存在", ErrorKind::NotFound);
        const auto before = c->JumpFingerprints;
        // insert() skips keys that exist: with a→1 stored, adding a→2 and b→3 leaves a→1 and b→3.
        // Adding a→2 alone changes nothing, and the file is not written.
        c->JumpFingerprints.insert(fingerprints.begin(), fingerprints.end());
        if (c->JumpFingerprints == before) return {};
        return writeLocked();
    });
}

Status Store::SaveLastWorkDir(const std::string& id, const std::string& directory) {
    return change([&]() REQUIRES(mu_) -> Status {
        clusterRecord* c = findLocked(id);
        if (c == nullptr) return Error("集群配置不存在", ErrorKind::NotFound);
        c->LastWorkDir = directory;
        return writeLocked();
    });
}

Status Store::DeleteCluster(const std::string& id) {
    return change([&]() REQUIRES(mu_) -> Status {
        const clusterRecord* c = findLocked(id);
        if (c == nullptr) return Error("集群配置不存在或已经被删除", ErrorKind::NotFound);
        // Kept so that a failed write puts the list back and the profile stays visible, as it
        // still is in the file.
        std::vector<clusterRecord> previous = state_.clusters;
        // The distance from the first element is the index to erase.
        state_.clusters.erase(state_.clusters.begin() + (c - state_.clusters.data()));
        Status written = writeLocked();
        if (!written) state_.clusters = std::move(previous);
        return written;
    });
}

Status Store::AddSubmission(const Submission& submission) {
    return change([&]() REQUIRES(mu_) {
        // Always appended, so the vector runs from oldest to newest; both lookups below depend on
        // that when they walk it backwards.
        state_.submissions.push_back(submission);
        return writeLocked();
    });
}

std::optional<Submission> Store::FindSubmission(const std::string& clusterID, const std::string& jobID) {
    MutexLock lock(mu_);
    // Backwards, so that if a cluster has the same job ID twice, the later entry is found.
    for (auto it = state_.submissions.rbegin(); it != state_.submissions.rend(); ++it) {
        if (it->ClusterID == clusterID && it->JobID == jobID) return *it;
    }
    return std::nullopt;
}

std::vector<Submission> Store::RecentSubmissions(const std::string& clusterID, std::size_t limit) {
    MutexLock lock(mu_);
    std::vector<Submission> recent;
    // The limit counts matches, not entries visited: for clusters A, B, A and a limit of 2, asking
    // for A returns the third entry and then the first. A limit of 0 returns nothing.
    for (auto it = state_.submissions.rbegin(); it != state_.submissions.rend() && recent.size() < limit; ++it) {
        if (it->ClusterID == clusterID) recent.push_back(*it);
    }
    return recent;
}

}  // namespace veltra
