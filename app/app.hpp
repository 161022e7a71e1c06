// The application object: everything the page can do is a bound operation of
// App. It owns the local store and the registries of connections, shells and
// transfers, each under its own lock.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/accounting_jobs.hpp"
#include "accounting/core_hour_cache.hpp"
#include "accounting/core_hour_quota.hpp"
#include "accounting/dashboard.hpp"
#include "accounting/sacct_fields.hpp"
#include "accounting/storage_quota.hpp"
#include "app/app_settings.hpp"
#include "app/auth_prompts.hpp"
#include "app/confirmed_host_keys.hpp"
#include "app/connection_registry.hpp"
#include "app/host.hpp"
#include "app/job_end_watch.hpp"
#include "app/records.hpp"
#include "app/shell_registry.hpp"
#include "common/events.hpp"
#include "common/mutex.hpp"
#include "common/result.hpp"
#include "common/task_counter.hpp"
#include "files/file_digest.hpp"
#include "files/file_operations.hpp"
#include "files/remote_text_file.hpp"
#include "files/transfer_conflicts.hpp"
#include "files/transfer_registry.hpp"
#include "files/transfer_run.hpp"
#include "jobs/job_list.hpp"
#include "jobs/job_logs.hpp"
#include "jobs/partitions.hpp"
#include "jobs/submit_job.hpp"
#include "remote/command_runner.hpp"
#include "sshfiles/ssh_config.hpp"
#include "store/store.hpp"
#include "templates/catalog.hpp"
#include "templates/user_template_request.hpp"
#include "update/updater.hpp"

namespace veltra {

namespace remote {
class RemoteConnection;
class ShellSession;
}  // namespace remote

namespace files {
struct RestrictedSFTP;
}  // namespace files

namespace testing {
class AppPeer;
}  // namespace testing

// Thread-safe once startup has returned: startup runs before any call, the bound
// operations then run on many threads at once, and shutdown runs after the last.
class App {
public:
    explicit App(AppSettings settings = {}, StoreOpener openStore = NewStore);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Lifecycle hooks, called by the host.
    void startup(Host& host);
    void domReady();
    void shutdown();

    // The bound operations by name: `args` is the JSON array of positional
    // arguments; the result is the operation's JSON result or its error.
    Result<nlohmann::json> call(std::string_view operation, const nlohmann::json& args);
    static bool isOperation(std::string_view operation);
    // Reads and checks an operation's arguments as `call` does, without running it.
    static Status checkArguments(std::string_view operation, const nlohmann::json& args);
    // The names of all bound operations, in byte order.
    static std::vector<std::string_view> operationNames();
    // What each positional argument of a bound operation must be; empty for
    // an unknown operation and for one that takes no arguments.
    enum class ArgumentKind { Text, Integer, Boolean, Record, TextList };
    static std::vector<ArgumentKind> operationArguments(std::string_view operation);
    // The page contract: each bound operation's arguments by name and shape
    // and its result's shape, and each event's payload shape.
    static nlohmann::json contract();

    // Cluster profiles. ListClusters is empty when the local store cannot be
    // used; GetLocalConfigError then says why ("" while the store works).
    std::vector<ClusterSummary> ListClusters();
    std::string GetLocalConfigError();
    Result<ClusterSummary> SaveCluster(const FreeClusterConfig& config);
    Status DeleteCluster(const std::string& id);

    // Connections.
    Result<ConnectResult> ConnectCluster(const ConnectRequest& request);
    void DisconnectCluster(const std::string& clusterID);
    bool IsConnected(const std::string& clusterID);
    // The answers to an "auth:prompt" of a running connect, one per prompt;
    // none (null) cancels the connect.
    Status AnswerAuthPrompt(const std::string& promptID, const std::optional<std::vector<std::string>>& answers);

    // The hosts of the user's ~/.ssh/config, to make profiles from.
    Result<std::vector<sshfiles::SSHConfigHost>> ListSSHConfigHosts();

    // Interactive shells.
    Result<std::string> StartShell(const std::string& clusterID, long long columns, long long rows);
    Status WriteShell(const std::string& sessionID, const std::string& data);
    Status ResizeShell(const std::string& sessionID, long long columns, long long rows);
    void CloseShell(const std::string& sessionID);

    // Jobs and accounting.
    Result<std::vector<jobs::Job>> ListJobs(const std::string& clusterID);
    Result<jobs::JobDetail> GetJobDetail(const std::string& clusterID, const std::string& jobID);
    Status CancelJob(const std::string& clusterID, const std::string& jobID);
    Status HoldJob(const std::string& clusterID, const std::string& jobID);
    Status ReleaseJob(const std::string& clusterID, const std::string& jobID);
    Result<jobs::JobLogResult> ReadJobOutput(const std::string& clusterID, const std::string& jobID);
    Result<jobs::ClusterResources> GetClusterResources(const std::string& clusterID);
    Result<accounting::AccountingResult> ListAccountingJobs(const std::string& clusterID, const std::string& range);

    // The dashboard and the quotas.
    Result<accounting::DashboardSummary> GetDashboard(const std::string& clusterID, const std::string& range);
    Result<accounting::StorageQuota> GetStorageQuota(const std::string& clusterID);
    Result<accounting::CoreHourQuotaSummary> GetCoreHourQuota(const std::string& clusterID, bool recompute);
    Result<accounting::CoreHourQuotaSummary> AddCoreHourQuota(const accounting::AddCoreHourQuotaRequest& request);

    // Submission.
    Result<jobs::SubmitJobResult> SubmitJob(const jobs::SubmitJobRequest& request);
    Result<std::string> PreviewJobScript(const jobs::SubmitJobRequest& request);
    Result<std::string> GetDefaultWorkDirectory(const std::string& clusterID);

    // Desktop notifications of the ends of jobs submitted here (on by default).
    void SetJobNotifications(bool enabled);

    // Remote files.
    Result<files::FileListResult> ListFiles(const std::string& clusterID, const std::string& path);
    Status CreateDirectory(const std::string& clusterID, const std::string& parent, const std::string& name);
    Status DeleteRemoteEntry(const std::string& clusterID, const std::string& path);
    Result<std::string> MoveRemoteEntry(const std::string& clusterID, const std::string& path,
                                        const std::string& targetDirectory);
    // Editing a text file in place; a save is refused when the file is no
    // longer the version read (`expectedModifiedAt`).
    Result<files::RemoteTextFile> ReadRemoteTextFile(const std::string& clusterID, const std::string& path);
    Result<files::RemoteTextFileSaved> WriteRemoteTextFile(const std::string& clusterID, const std::string& path,
                                                           const std::string& content,
                                                           const std::string& expectedModifiedAt);

    // Job templates.
    std::vector<templates::JobTemplate> ListJobTemplates();
    templates::JobTemplateCatalog ListAvailableJobTemplates(const std::string& clusterID);
    Result<templates::JobTemplate> CreateUserJobTemplate(const templates::CreateUserJobTemplateRequest& request);

    // Updates.
    update::UpdateState GetUpdateState();
    Result<update::UpdateCheckResult> CheckForUpdates();
    Status StartUpdateDownload();
    void CancelUpdateDownload();
    // On success the installer has been started and the application quits.
    Status InstallDownloadedUpdate();

    // Transfers: the start operations return the new transfer's ID ("" when
    // the user cancels a dialog); progress comes as "transfer:progress" events.
    Result<std::string> StartDownload(const std::string& clusterID, const std::string& remotePath);
    Result<std::string> StartUpload(const std::string& clusterID, const std::string& remoteDir);
    // Files and folders, with everything below them: downloaded into a local
    // folder the user picks; uploaded into a remote directory (no local
    // paths: the user picks them). An existing target asks through
    // "transfer:conflict", answered with AnswerTransferConflict.
    Result<std::string> StartDownloadMany(const std::string& clusterID,
                                          const std::optional<std::vector<std::string>>& remotePaths);
    Result<std::string> StartUploadMany(const std::string& clusterID, const std::string& remoteDir,
                                        const std::optional<std::vector<std::string>>& localPaths);
    Status AnswerTransferConflict(const std::string& transferID, const std::string& answer);
    void CancelTransfer(const std::string& transferID);

private:
    // Tests look at the connection the App holds through it.
    friend class testing::AppPeer;

    // The open connection of a cluster, or "请先连接集群".
    Result<std::shared_ptr<remote::RemoteConnection>> connection(const std::string& clusterID);
    Result<Store*> storeCheck();
    // The job-ID check, the cluster's connection, then one command on the job.
    using JobAction = Status (*)(remote::CommandRunner&, std::string_view jobID, std::chrono::milliseconds limit);
    Status actOnJob(const std::string& clusterID, const std::string& jobID, JobAction action);
    // The cluster's connection and a home-confined SFTP client on it, for
    // one file operation.
    Result<files::RestrictedSFTP> openFileSFTP(const std::string& clusterID);
    void emit(std::string_view event, const nlohmann::json& payload);
    template <typename Payload>
    void emit(Event<Payload> event, const Payload& payload) {
        emit(event.name, toJSON(payload));
    }
    // A failure that does not fail the operation, for the host's warning log.
    void warn(const Error& error);

    void closeShellsForCluster(const std::string& clusterID);
    void closeAllShells();

    void closeAllConnections();

    Result<accounting::CoreHourQuotaSummary> getCoreHourQuotaLocked(const std::string& clusterID, bool recompute)
        REQUIRES(coreHourMu_);

    void notifyJobEnded(const std::string& clusterID, const accounting::EndedJob& job);

    files::TransferRun transferRun(const std::shared_ptr<TransferTask>& task,
                                   std::shared_ptr<remote::RemoteConnection> conn);

    const AppSettings settings_;
    const StoreOpener openStore_;

    Host* ctx_ = nullptr;
    std::unique_ptr<Store> store_;
    std::optional<Error> initErr_;

    // The questions of running connects; closed first at shut-down.
    AuthPrompts authPrompts_;
    ConnectionRegistry connections_;
    // Forgotten when the profile is saved or deleted.
    ConfirmedHostKeys confirmedHostKeys_;
    ShellRegistry shells_;
    // Shell waiters still running; shut-down waits for them.
    TaskCounter shellWaiters_;
    // Before the registry: the bodies it waits for at shut-down may still ask.
    files::TransferConflicts conflicts_;
    files::TransferRegistry transfers_;
    // Held for a whole core-hour query or addition; taken before the
    // connection registry's lock.
    Mutex coreHourMu_ ACQUIRED_BEFORE(connections_.mu_);
    accounting::CoreHourCache coreHours_ GUARDED_BY(coreHourMu_);
    // What each connection's sacct offers, for the records and the overview.
    accounting::SacctFieldsByConnection sacctFields_;
    // Whether each connection's cluster has sha256sum, for checking transfers.
    files::DigestSupportByConnection digestSupport_;
    // The update state with its locks and threads, and the watch of submitted
    // jobs with its poll thread. Declared last: their destructors join the
    // threads that call back into the members above.
    update::Updater updater_;
    JobEndWatch jobWatch_;
};

}  // namespace veltra
