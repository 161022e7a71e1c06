/*
 * Builds the application object, starts and stops its parts, and manages the saved cluster
 * profiles. Events, warnings and notifications reach the host through ctx_, which is null until
 * startup sets it. Saving and deleting a profile go through storeCheck first, then check the
 * input, change the store and drop the host keys confirmed for that profile.
 */
#include "app/app.hpp"

#include "app/window_fit.hpp"
#include "common/utf8.hpp"
#include "remote/connection.hpp"
#include "remote/jump_hosts.hpp"

namespace veltra {
namespace {

// Fills ClusterSummary by position, so the order must follow that struct's fields. A record stored
// without a login type or method reads as "free" and "password".
ClusterSummary summaryOf(const clusterRecord& r) {
    return ClusterSummary{r.ID,
                          r.Name,
                          r.AuthType.empty() ? "free" : r.AuthType,
                          r.Host,
                          r.Port,
                          r.Username,
                          r.Fingerprint,
                          r.AuthMethod.empty() ? "password" : r.AuthMethod,
                          r.IdentityFile,
                          r.JumpHost,
                          r.JumpFingerprints};
}

}  // namespace

// Members are initialised in the order app.hpp declares them, so settings_ must stay ahead of the
// parts that read it here.
App::App(AppSettings settings, StoreOpener openStore)
    : settings_(std::move(settings)),
      openStore_(std::move(openStore)),
      authPrompts_(settings_.authPromptTimeout,
                   [this](const AuthPromptEvent& prompt) { emit(events::authPrompt, prompt); }),
      conflicts_([this](const files::TransferConflict& conflict) { emit(events::transferConflict, conflict); }),
      transfers_(settings_.transferCancelWait),
      updater_(settings_.update,
               update::UpdateHooks{
                   [this](std::string_view event, const nlohmann::json& payload) { emit(event, payload); },
                   [this](std::string_view message) {
                       if (ctx_ != nullptr) ctx_->logWarning(message);
                   },
                   [this] {
                       if (ctx_ != nullptr) ctx_->quit();
                   },
               }),
      jobWatch_(
          settings_.jobWatchInterval, settings_.commandTimeout,
          [this](const std::string& clusterID) -> std::shared_ptr<remote::RemoteConnection> {
              // The watch takes a pointer, so the error of a cluster that is not connected is
              // dropped and null stands for it.
              auto conn = connection(clusterID);
              return conn ? *conn : nullptr;
          },
          [this](const std::string& clusterID, const accounting::EndedJob& job) { notifyJobEnded(clusterID, job); }) {}

App::~App() = default;

void App::startup(Host& host) {
    // Set first, because the updater and the watch started below call back through it.
    ctx_ = &host;
    auto opened = openStore_();
    if (opened) {
        store_ = std::move(opened).value();
    } else {
        // A store that cannot be opened does not stop the application; storeCheck hands this error
        // to the operations that need the store.
        initErr_ = opened.error();
    }
    updater_.startUpdateScheduler();
    jobWatch_.start();
}

void App::domReady() {
    if (ctx_ != nullptr) fitInitialWindowToScreen(*ctx_);
}

void App::shutdown() {
    authPrompts_.close();
    updater_.stopUpdateScheduler();
    updater_.CancelUpdateDownload();
    updater_.waitForTasks();
    // The watch looks up connections, so it stops before they close.
    jobWatch_.stop();
    closeAllShells();
    // Cancelled while the connections are open, since a transfer's clean-up needs its connection
    // to reach the remote temporary file.
    transfers_.cancelAllTransfers();
    closeAllConnections();
    // A transfer that outlived the cancel wait ends with its connection.
    transfers_.waitForBodies();
}

void App::emit(std::string_view event, const nlohmann::json& payload) {
    if (ctx_ != nullptr) ctx_->emit(event, payload);
}

void App::warn(const Error& error) {
    if (ctx_ != nullptr) ctx_->logWarning(error.message());
}

void App::SetJobNotifications(bool enabled) { jobWatch_.setEnabled(enabled); }

void App::notifyJobEnded(const std::string& clusterID, const accounting::EndedJob& job) {
    if (ctx_ == nullptr) return;
    const accounting::JobEndMessage message = accounting::jobEndMessage(job);
    // Job 42 on cluster p1 gives "job-p1-42"; the cluster is included because two clusters can use
    // the same job ID.
    ctx_->showNotification(DesktopNotification{"job-" + clusterID + "-" + job.ID, message.Title, message.Body,
                                               toJSON(JobNotificationTarget{clusterID, job.ID})});
}

Result<Store*> App::storeCheck() {
    // Tested first because store_ is null after a failed open too; the second message is left for
    // calls before startup.
    if (initErr_) return *initErr_;
    if (!store_) return Error("本地配置尚未初始化");
    return store_.get();
}

std::vector<ClusterSummary> App::ListClusters() {
    std::vector<ClusterSummary> out;
    auto store = storeCheck();
    if (!store) return out;
    for (const clusterRecord& r : (*store)->ListClusters()) out.push_back(summaryOf(r));
    return out;
}

std::string App::GetLocalConfigError() {
    auto store = storeCheck();
    return store ? std::string() : store.error().message();
}

Result<ClusterSummary> App::SaveCluster(const FreeClusterConfig& config) {
    auto store = storeCheck();
    if (!store) return store.error();
    clusterRecord record;
    record.ID = config.ID;
    record.Name = utf8::trimSpace(config.Name);
    record.Host = utf8::trimSpace(config.Host);
    record.Username = utf8::trimSpace(config.Username);
    if (record.Name.empty() || record.Host.empty() || record.Username.empty()) {
        return Error("请填写集群名称、地址和用户名", ErrorKind::InvalidArgument);
    }
    // Port 0 means none was given and becomes 22 before the range check.
    record.Port = config.Port == 0 ? 22 : config.Port;
    if (record.Port < 1 || record.Port > 65535) return Error("SSH 端口无效", ErrorKind::InvalidArgument);
    record.Fingerprint = config.Fingerprint;
    record.AuthType = "free";
    record.AuthMethod = config.AuthMethod.empty() ? "password" : config.AuthMethod;
    if (record.AuthMethod != "password" && record.AuthMethod != "publicKey" && record.AuthMethod != "agent") {
        return Error("认证方式无效：应为 password、publicKey 或 agent", ErrorKind::InvalidArgument);
    }
    record.IdentityFile = utf8::trimSpace(config.IdentityFile);
    record.JumpHost = utf8::trimSpace(config.JumpHost);
    // Parsed only as a check; the record keeps the trimmed text.
    if (auto hops = remote::parseJumpHosts(record.JumpHost); !hops) return hops.error();
    // Neither field is taken from the request, so without this copy an edit would erase them. An
    // ID that is not found is no error here.
    if (auto existing = (*store)->FindCluster(record.ID)) {
        record.LastWorkDir = existing->LastWorkDir;
        record.JumpFingerprints = existing->JumpFingerprints;
    }
    auto [saved, written] = (*store)->SaveCluster(record);
    // The saved fingerprint is the profile's whole trust from now on.
    confirmedHostKeys_.forget(saved.ID);
    if (!written) return written.error();
    return summaryOf(saved);
}

Status App::DeleteCluster(const std::string& id) {
    auto store = storeCheck();
    if (!store) return store.error();
    const std::string trimmed = utf8::trimSpace(id);
    if (trimmed.empty()) return Error("缺少要删除的集群配置", ErrorKind::InvalidArgument);
    if (!(*store)->FindCluster(trimmed)) return Error("集群配置不存在或已经被删除", ErrorKind::NotFound);
    if (Status deleted = (*store)->DeleteCluster(trimmed); !deleted) {
        return Error::wrap("删除集群配置失败: ", deleted.error());
    }
    // Reached only after the store has deleted the profile; a failed deletion leaves its confirmed
    // keys and its connection alone.
    confirmedHostKeys_.forget(trimmed);
    DisconnectCluster(trimmed);
    return {};
}

}  // namespace veltra
