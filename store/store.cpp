#include "store/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/posix_path.hpp"

namespace veltra {
namespace {

Error osError(const std::string& op, const std::string& path, int err) {
    const ErrorKind kind = err == ENOENT   ? ErrorKind::NotFound
                           : err == EACCES || err == EPERM ? ErrorKind::PermissionDenied
                                                           : ErrorKind::Generic;
    return Error(op + " " + path + ": " + std::strerror(err), kind);
}

// Writes the bytes to `path` (mode 0600) and flushes them to stable storage
// before returning, so that a crash after the rename cannot leave an empty file.
Status writeSynced(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return osError("open", path, errno);
    Status result;
    if (::fchmod(fd, 0600) != 0) result = osError("chmod", path, errno);
    std::size_t done = 0;
    while (result.ok() && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = osError("write", path, errno);
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    if (result.ok() && ::fsync(fd) != 0) result = osError("sync", path, errno);
    if (::close(fd) != 0 && result.ok()) result = osError("close", path, errno);
    return result;
}

Status renameDurably(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return osError("rename", from + " " + to, errno);
    // Make the rename itself durable; a failure here does not undo it.
    const std::string dir = posixPath::dir(to);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return {};
}

Result<std::string> readWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return osError("open", path, errno);
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return osError("read", path, err);
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

Result<std::string> userConfigDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg != '\0') {
        if (!posixPath::isAbsolute(xdg)) return Error("path in $XDG_CONFIG_HOME is relative");
        return std::string(xdg);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
    return posixPath::join(home, ".config");
}

// Creates the directory and its missing parents with mode 0700.
Status makeDirectories(const std::string& path) {
    std::string current;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        current = path.substr(0, i);
        if (current.empty()) continue;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return osError("mkdir", current, errno);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return osError("stat", path, errno);
    if (!S_ISDIR(st.st_mode)) return Error("mkdir " + path + ": not a directory");
    return {};
}

clusterRecord withDefaultAuthType(clusterRecord record) {
    if (record.AuthType.empty()) record.AuthType = "free";
    return record;
}

}  // namespace

StoreFileOps StoreFileOps::system() { return StoreFileOps{writeSynced, renameDurably}; }

Store::Store(std::string path, localState state, StoreFileOps ops)
    : path_(std::move(path)), state_(std::move(state)), ops_(std::move(ops)) {}

Result<std::unique_ptr<Store>> Store::open(std::string path, StoreFileOps ops) {
    localState state;
    auto bytes = readWholeFile(path);
    if (!bytes && !bytes.error().is(ErrorKind::NotFound)) return bytes.error();
    if (bytes) {
        auto decoded = decodeLocalState(*bytes);
        if (!decoded) return decoded.error();
        state = std::move(decoded).value();
    }
    return std::unique_ptr<Store>(new Store(std::move(path), std::move(state), std::move(ops)));
}

Result<std::unique_ptr<Store>> NewStore() {
    auto base = userConfigDir();
    if (!base) return base.error();
    const std::string dir = posixPath::join(*base, "Brackwell");
    if (Status made = makeDirectories(dir); !made) return made.error();
    return Store::open(posixPath::join(dir, "config.json"));
}

Status Store::writeLocked() {
    const std::string tmp = path_ + ".tmp";
    if (Status written = ops_.writeFileSynced(tmp, encodeLocalState(state_)); !written) return written;
    return ops_.rename(tmp, path_);
}

clusterRecord* Store::findLocked(const std::string& id) {
    for (clusterRecord& c : state_.clusters) {
        if (c.ID == id) return &c;
    }
    return nullptr;
}

std::vector<clusterRecord> Store::ListClusters() {
    std::lock_guard lock(mu_);
    std::vector<clusterRecord> out;
    out.reserve(state_.clusters.size());
    for (const clusterRecord& c : state_.clusters) out.push_back(withDefaultAuthType(c));
    return out;
}

std::optional<clusterRecord> Store::FindCluster(const std::string& id) {
    std::lock_guard lock(mu_);
    if (const clusterRecord* c = findLocked(id)) return withDefaultAuthType(*c);
    return std::nullopt;
}

std::pair<clusterRecord, Status> Store::SaveCluster(clusterRecord record) {
    std::lock_guard lock(mu_);
    if (record.ID.empty()) record.ID = randomID();
    if (clusterRecord* existing = findLocked(record.ID)) {
        *existing = record;
    } else {
        state_.clusters.push_back(record);
    }
    return {record, writeLocked()};
}

Status Store::SaveFingerprint(const std::string& id, const std::string& fingerprint) {
    std::lock_guard lock(mu_);
    clusterRecord* c = findLocked(id);
    if (c == nullptr) return Error("集群配置不存在", ErrorKind::NotFound);
    c->Fingerprint = fingerprint;
    return writeLocked();
}

Status Store::SaveLastWorkDir(const std::string& id, const std::string& directory) {
    std::lock_guard lock(mu_);
    clusterRecord* c = findLocked(id);
    if (c == nullptr) return Error("集群配置不存在", ErrorKind::NotFound);
    c->LastWorkDir = directory;
    return writeLocked();
}

Status Store::DeleteCluster(const std::string& id) {
    std::lock_guard lock(mu_);
    const clusterRecord* c = findLocked(id);
    if (c == nullptr) return Error("集群配置不存在或已经被删除", ErrorKind::NotFound);
    std::vector<clusterRecord> previous = state_.clusters;
    state_.clusters.erase(state_.clusters.begin() + (c - state_.clusters.data()));
    Status written = writeLocked();
    if (!written) state_.clusters = std::move(previous);
    return written;
}

Status Store::AddSubmission(const Submission& submission) {
    std::lock_guard lock(mu_);
    state_.submissions.push_back(submission);
    return writeLocked();
}

std::optional<Submission> Store::FindSubmission(const std::string& clusterID, const std::string& jobID) {
    std::lock_guard lock(mu_);
    for (auto it = state_.submissions.rbegin(); it != state_.submissions.rend(); ++it) {
        if (it->ClusterID == clusterID && it->JobID == jobID) return *it;
    }
    return std::nullopt;
}

std::vector<Submission> Store::RecentSubmissions(const std::string& clusterID, std::size_t limit) {
    std::lock_guard lock(mu_);
    std::vector<Submission> recent;
    for (auto it = state_.submissions.rbegin(); it != state_.submissions.rend() && recent.size() < limit; ++it) {
        if (it->ClusterID == clusterID) recent.push_back(*it);
    }
    return recent;
}

}  // namespace veltra
