// Connecting a cluster profile, looking up its open connection and
// disconnecting; the user's OpenSSH hosts to make profiles from.
#include <cstdlib>
#include <utility>

#include "app/app.hpp"
#include "remote/dial.hpp"
#include "remote/identity_files.hpp"
#include "remote/jump_hosts.hpp"
#include "remote/slurm_check.hpp"
#include "sshfiles/known_hosts.hpp"

namespace veltra {
namespace {

constexpr const char* kNeedsTrust = "这是首次连接，请确认主机指纹";

remote::AuthMethod authMethodOf(const clusterRecord& profile) {
    if (profile.AuthMethod == "publicKey") return remote::AuthMethod::PublicKey;
    if (profile.AuthMethod == "agent") return remote::AuthMethod::Agent;
    return remote::AuthMethod::Password;
}

}  // namespace

Result<ConnectResult> App::ConnectCluster(const ConnectRequest& request) {
    auto store = storeCheck();
    if (!store) return store.error();
    if (request.ClusterID.empty()) return Error("请先保存集群配置", ErrorKind::InvalidArgument);
    const auto found = (*store)->FindCluster(request.ClusterID);
    if (!found) return Error("集群配置不存在", ErrorKind::NotFound);
    const clusterRecord& profile = *found;
    const remote::AuthMethod method = authMethodOf(profile);
    if (method == remote::AuthMethod::Password && request.Password.empty()) {
        return Error("请输入 SSH 密码", ErrorKind::InvalidArgument);
    }

    auto jumps = remote::parseJumpHosts(profile.JumpHost);
    if (!jumps) return jumps.error();

    // A confirmation is for the host whose key was last shown with it.
    const bool confirming = request.AcceptNewHostKey && !request.Fingerprint.empty();
    const std::string confirmedHost = confirming ? confirmedHostKeys_.askedHost(profile.ID, request.Fingerprint)
                                                 : kClusterHost;
    const auto trustOf = [&](const std::string& host, const std::string& stored) {
        if (!stored.empty()) return remote::HostKeyPolicy{stored, false, ""};
        if (confirming && host == confirmedHost) return remote::HostKeyPolicy{"", true, request.Fingerprint};
        // A key the user confirmed earlier in this run is still confirmed.
        const std::string earlier = confirmedHostKeys_.find(profile.ID, host);
        return remote::HostKeyPolicy{"", !earlier.empty(), earlier};
    };
    const remote::HostKeyPolicy clusterTrust = trustOf(kClusterHost, profile.Fingerprint);
    for (remote::JumpHop& hop : *jumps) {
        const std::string name = remote::hostAndPort(hop.Host, hop.Port);
        const auto stored = profile.JumpFingerprints.find(name);
        hop.Trust = trustOf(name, stored == profile.JumpFingerprints.end() ? std::string() : stored->second);
    }
    remote::sshConnectRequest dial{
        profile.Host,        profile.Port,           profile.Username,       request.Password,
        clusterTrust.stored, clusterTrust.acceptNew, clusterTrust.confirmed, method};
    if (method == remote::AuthMethod::PublicKey) {
        const char* home = std::getenv("HOME");
        auto files = remote::identityFiles(profile.IdentityFile, home != nullptr ? home : "");
        if (!files) return Error::wrap("SSH 连接失败: ", files.error());
        dial.IdentityFiles = std::move(files).value();
    }
    dial.Ask = [this, id = profile.ID](const remote::AuthPrompt& prompt) { return authPrompts_.ask(id, prompt); };
    dial.Jumps = *jumps;
    remote::DialResult dialed =
        remote::DialCluster(dial, {settings_.connectTimeout, settings_.handshakeTimeout, settings_.keepalive});
    // A host that presented the key the user confirmed keeps it trusted for
    // the run whatever the authentication gives.
    const auto presented = [&](const std::string& host) {
        if (host == dialed.hop) return dialed.fingerprint;
        if (host == kClusterHost) return dialed.hop.empty() ? dialed.fingerprint : std::string();
        const auto it = dialed.jumpFingerprints.find(host);
        return it == dialed.jumpFingerprints.end() ? std::string() : it->second;
    };
    const auto keepConfirmed = [&](const std::string& host, const remote::HostKeyPolicy& trust) {
        const std::string key = presented(host);
        if (trust.stored.empty() && trust.acceptNew && !key.empty() && key == trust.confirmed) {
            confirmedHostKeys_.remember(profile.ID, host, key);
        }
    };
    keepConfirmed(kClusterHost, clusterTrust);
    for (const remote::JumpHop& hop : *jumps) keepConfirmed(remote::hostAndPort(hop.Host, hop.Port), hop.Trust);

    if (dialed.error) {
        if (dialed.error->is(ErrorKind::UnknownHostKey)) {
            confirmedHostKeys_.asked(profile.ID, dialed.hop, dialed.fingerprint);
            const std::string message = dialed.hop.empty() ? kNeedsTrust
                                                           : "这是首次连接跳板机 " + dialed.hop + "，请确认主机指纹";
            // What the user's known_hosts says of the key, under the name of
            // the host that presented it.
            std::string knownHost = profile.Host;
            std::int64_t knownPort = profile.Port;
            for (const remote::JumpHop& hop : *jumps) {
                if (remote::hostAndPort(hop.Host, hop.Port) == dialed.hop) {
                    knownHost = hop.Host;
                    knownPort = hop.Port == 0 ? 22 : hop.Port;
                }
            }
            const auto known = sshfiles::lookUpUserKnownHosts(knownHost, knownPort, dialed.hostKey);
            return ConnectResult{
                false, message, dialed.fingerprint, true, "", dialed.hop, sshfiles::knownHostsName(known)};
        }
        return Error::wrap("SSH 连接失败: ", *dialed.error);
    }
    const std::shared_ptr<remote::RemoteConnection> conn = std::move(dialed.connection);

    auto check = remote::checkSlurm(*conn, settings_.commandTimeout);
    if (!check) {
        conn->Close();
        return check.error();
    }
    if (profile.Fingerprint.empty()) {
        if (Status saved = (*store)->SaveFingerprint(profile.ID, dialed.fingerprint); !saved) {
            conn->Close();
            return saved.error();
        }
    }
    if (!dialed.jumpFingerprints.empty()) {
        if (Status saved = (*store)->SaveJumpFingerprints(profile.ID, dialed.jumpFingerprints); !saved) {
            conn->Close();
            return saved.error();
        }
    }
    // A profile deleted meanwhile must not get a connection: DeleteCluster
    // removes the profile before it disconnects, so either it finds this
    // connection registered, or this check finds the profile gone.
    // (The store's lock is taken under the registry's; the store never calls back.)
    const auto registered =
        connections_.replace(profile.ID, conn, [&] { return (*store)->FindCluster(profile.ID).has_value(); });
    if (!registered.admitted) {
        conn->Close();
        return Error("集群配置不存在", ErrorKind::NotFound);
    }
    if (registered.previous) registered.previous->Close();
    // On the connection's I/O thread, or here when it is lost already. A
    // connection disconnected or replaced meanwhile is no longer held.
    conn->OnLost([this, clusterID = profile.ID, raw = conn.get()](const Error& why) {
        if (!connections_.holds(clusterID, raw)) return;
        conflicts_.cancelCluster(clusterID);
        emit(events::connectionLost, ConnectionLost{clusterID, why.message()});
    });
    jobWatch_.forgetCluster(profile.ID);
    jobWatch_.addEarlier(profile.ID, (*store)->RecentSubmissions(profile.ID, kWatchedEarlierSubmissions));
    return ConnectResult{true, "连接成功", dialed.fingerprint, false, *check, "", ""};
}

Status App::AnswerAuthPrompt(const std::string& promptID, const std::optional<std::vector<std::string>>& answers) {
    return authPrompts_.answer(promptID, answers);
}

void App::DisconnectCluster(const std::string& clusterID) {
    authPrompts_.cancelCluster(clusterID);
    jobWatch_.forgetCluster(clusterID);
    closeShellsForCluster(clusterID);
    transfers_.cancelTransfersForCluster(clusterID);
    if (auto conn = connections_.remove(clusterID)) conn->Close();
}

// A connection whose network link has failed stays registered until the user
// disconnects or connects again (its shells and transfers still end through
// DisconnectCluster), but it no longer counts as connected.
bool App::IsConnected(const std::string& clusterID) { return connections_.isConnected(clusterID); }

Result<std::vector<sshfiles::SSHConfigHost>> App::ListSSHConfigHosts() { return sshfiles::readUserSSHConfigHosts(); }

Result<std::shared_ptr<remote::RemoteConnection>> App::connection(const std::string& clusterID) {
    return connections_.get(clusterID);
}

void App::closeAllConnections() {
    for (const auto& conn : connections_.takeAll()) conn->Close();
}

}  // namespace veltra
