/*
 * Finds, downloads and installs new versions and reports the course to the page. A check fetches
 * the manifest and leaves its finding in updateInfo_; a download works from that record and leaves
 * updateFile_; the installation needs updateFile_, which a check can also fill from the cache.
 * These records and the two stop sources are shared with the two background threads under
 * updateMu_. Stopping is by request: the stop and cancel calls do not wait for the threads, which
 * waitForTasks joins afterwards.
 */
#include "update/updater.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <utility>

#include "common/ascii_text.hpp"
#include "common/events.hpp"
#include "common/time_format.hpp"
#include "update/install.hpp"
#include "update/manifest_fetch.hpp"
#include "update/package_download.hpp"
#include "update/update_cache.hpp"

namespace veltra::update {
namespace {

// Follows links and accepts any file type; a path that cannot be examined counts as missing. The
// content is not checked here.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

UpdateProgress finished(const std::string& version, std::int64_t size, std::string status, std::string message) {
    // Compared before status is moved from below. Only "ready" reports the size and 100 percent;
    // other outcomes report zeros, whatever size was passed.
    const bool ready = status == "ready";
    return UpdateProgress{version, ready ? size : 0,  ready ? size : 0,  ready ? 100.0 : 0.0,
                          0,       std::move(status), std::move(message)};
}

UpdateProgress readyProgress(const UpdateCheckResult& r) {
    return finished(r.Version, r.PackageSize, "ready", "更新包已下载并通过校验");
}

// How the build is updated, and for a build that does not update itself the text that says so.
std::pair<std::string, std::string> serviceOf(const UpdateSettings& settings) {
    // Package management wins over a configured manifest URL. A non-empty text is also the sign
    // that the build does not update itself: checkForUpdates and startUpdateScheduler test the
    // text, not the name.
    if (settings.packageManaged) return {"packageManager", "此版本由系统软件包管理器更新（apt）"};
    if (settings.manifestURL.empty()) return {"none", "此版本未配置更新服务"};
    return {"self", ""};
}

}  // namespace

Updater::Updater(UpdateSettings settings, UpdateHooks hooks)
    : settings_(std::move(settings)), hooks_(std::move(hooks)) {}

// Both stop requests must come before the wait, because runScheduler returns only on a stop. The
// threads use this object, so they have to end before its members go.
Updater::~Updater() {
    stopUpdateScheduler();
    CancelUpdateDownload();
    waitForTasks();
}

// Must not run on either task's own thread, which would then join itself. A joined thread is no
// longer joinable, so a second call returns without waiting.
void Updater::waitForTasks() {
    const std::lock_guard tasks(tasksMu_);
    if (schedulerTask_.joinable()) schedulerTask_.join();
    if (downloadTask_.joinable()) downloadTask_.join();
}

void Updater::emitProgress(const UpdateProgress& progress) {
    // Calling an empty std::function throws, hence the test.
    if (hooks_.emit) hooks_.emit(events::updateProgress.name, toJSON(progress));
}

void Updater::emitUpdateFailure(const std::string& version, const Error& error) {
    emitProgress(finished(version, 0, "failed", error.message()));
}

UpdateState Updater::GetUpdateState() {
    auto [service, message] = serviceOf(settings_);
    return UpdateState{std::move(service), std::move(message), takeInstallFailure(settings_)};
}

// A default stop_token has no stop state, so a check by hand cannot be aborted this way.
Result<UpdateCheckResult> Updater::CheckForUpdates() { return checkForUpdates(std::stop_token()); }

Result<UpdateCheckResult> Updater::checkForUpdates(std::stop_token stop) {
    if (std::string message = serviceOf(settings_).second; !message.empty()) return Error(std::move(message));
    // Held across the network request, whereas updateMu_ is taken only for short sections after
    // it, so starting or cancelling a download does not wait for the manifest.
    const std::lock_guard check(updateCheckMu_);
    UpdateCheckResult result;
    result.CheckedAt = formatRFC3339(std::chrono::system_clock::now(), false);
    result.CurrentVersion = settings_.currentVersion;
    result.CurrentVersionCode = settings_.currentVersionCode;
    result.Platform = settings_.platform;

    Result<FetchedManifest> fetched = fetchUpdateManifest(settings_, stop);
    if (!fetched) return fetched.error();
    const updatemanifest::Manifest& m = fetched->manifest;
    result.SignatureVerified = fetched->signature.verified;
    result.SecurityMessage = fetched->signature.securityMessage;

    // An equal code is not an update: 12 offered to 12 ends here. Clearing updateInfo_ makes
    // StartUpdateDownload refuse, while the error returns in this method leave the finding of the
    // previous check in place.
    if (m.VersionCode <= settings_.currentVersionCode) {
        const std::lock_guard lock(updateMu_);
        updateInfo_.reset();
        return result;
    }
    const auto package = m.Packages.find(settings_.platform);
    if (package == m.Packages.end()) {
        return Error("版本 " + m.Version + " 暂未提供 " + settings_.platform + " 更新包");
    }
    const updatemanifest::Package& p = package->second;
    if (Status valid = validateUpdatePackage(p.URL, p.Size, p.SHA256); !valid) {
        return Error::wrap("更新包信息无效: ", valid.error());
    }
    result.Available = true;
    // With current code 7, a minimum of 8 forces the update and a minimum of 7 does not, unless
    // the policy is "force".
    result.Forced = m.UpdatePolicy == "force" || m.MinSupportedVersionCode > settings_.currentVersionCode;
    result.Version = m.Version;
    result.VersionCode = m.VersionCode;
    result.ReleaseTime = m.ReleaseTime;
    result.ReleaseNotes = m.ReleaseNotes;
    result.SilentDownload = m.SilentDownload;
    result.PackageURL = p.URL;
    result.PackageSize = p.Size;
    result.SHA256 = asciiLower(p.SHA256);

    {
        // The package found before for this version is verified again, under the lock.
        const std::lock_guard lock(updateMu_);
        if (updateFile_ && updateFile_->Info.VersionCode == result.VersionCode) {
            if (verifyDownloadedUpdate(updateFile_->Path, result.PackageSize, result.SHA256)) {
                result.Downloaded = true;
            } else {
                // Forgets only the record. Downloaded stays false, so the cache path is tried
                // next.
                updateFile_.reset();
            }
        }
    }
    if (!result.Downloaded) {
        // A cache path that cannot be determined does not fail the check; the update is then
        // offered as not downloaded.
        if (Result<std::string> path = cachedUpdatePath(settings_, result)) {
            if (verifyDownloadedUpdate(*path, result.PackageSize, result.SHA256)) {
                // Set before the copy into updateFile_, so that its Info carries the flag too.
                result.Downloaded = true;
                const std::lock_guard lock(updateMu_);
                updateFile_ = downloadedUpdate{result, *path};
            } else {
                ::unlink(path->c_str());
            }
        }
    }
    const std::lock_guard lock(updateMu_);
    updateInfo_ = result;
    return result;
}

Status Updater::StartUpdateDownload() {
    // Copies of a stop_source share one stop state, so a request through updateCancel_ reaches the
    // token taken from this local one.
    std::stop_source cancel;
    UpdateCheckResult info;
    bool present = false;
    {
        const std::lock_guard lock(updateMu_);
        if (!updateInfo_ || !updateInfo_->Available) return Error("当前没有可下载的更新");
        info = *updateInfo_;
        if (updateFile_ && updateFile_->Info.VersionCode == info.VersionCode) {
            present = fileExists(updateFile_->Path);
            if (!present) updateFile_.reset();
        }
        if (!present) {
            // Testing and setting updateCancel_ under one lock lets only one of two simultaneous
            // calls start a download; the other reports success and changes nothing.
            if (updateCancel_) return {};  // a download is running
            updateCancel_ = cancel;
        }
    }
    if (present) {
        // Emitted after updateMu_ is released, so a hook that calls back into the updater does not
        // block on it.
        emitProgress(readyProgress(info));
        return {};
    }
    const std::lock_guard tasks(tasksMu_);
    // The previous task has cleared updateCancel_ and is ending.
    if (downloadTask_.joinable()) downloadTask_.join();
    // The token and the record are captured by value because the thread outlives this call.
    downloadTask_ = std::jthread([this, token = cancel.get_token(), info] { downloadUpdate(token, info); });
    return {};
}

void Updater::CancelUpdateDownload() {
    std::optional<std::stop_source> cancel;
    {
        const std::lock_guard lock(updateMu_);
        cancel = updateCancel_;
    }
    // request_stop runs registered stop callbacks on the calling thread, so it is called without
    // the lock. updateCancel_ stays set until downloadUpdate ends.
    if (cancel) cancel->request_stop();
}

void Updater::downloadUpdate(std::stop_token stop, UpdateCheckResult result) {
    Result<std::string> path =
        downloadPackage(settings_, result, stop, [this](const UpdateProgress& p) { emitProgress(p); });
    if (path) {
        {
            const std::lock_guard lock(updateMu_);
            updateFile_ = downloadedUpdate{result, *path};
            // A check may have replaced or cleared updateInfo_ meanwhile: if 12 was downloaded and
            // 13 has since been found, 13 must not be marked as downloaded.
            if (updateInfo_ && updateInfo_->VersionCode == result.VersionCode) updateInfo_->Downloaded = true;
        }
        emitProgress(readyProgress(result));
    } else if (path.error().is(ErrorKind::Cancelled)) {
        emitProgress(finished(result.Version, 0, "cancelled", "更新下载已取消"));
    } else {
        emitUpdateFailure(result.Version, path.error());
    }
    // Clearing updateCancel_ comes last, because StartUpdateDownload takes an empty one to mean
    // that this thread is about to end and joins it.
    const std::lock_guard lock(updateMu_);
    updateCancel_.reset();
}

Status Updater::InstallDownloadedUpdate() {
    std::optional<downloadedUpdate> file;
    {
        const std::lock_guard lock(updateMu_);
        // Copied so that the launch below runs without updateMu_.
        file = updateFile_;
    }
    if (!file) return Error("更新包尚未下载完成");
    if (!fileExists(file->Path)) return Error("已下载的更新包不存在，请重新下载");
    // A failed launch returns before quit, so the application keeps running.
    if (Status launched = prepareAndLaunchUpdate(settings_, *file); !launched) return launched;
    if (hooks_.quit) hooks_.quit();
    return {};
}

void Updater::startUpdateScheduler() {
    // Calling this again restarts the scheduler: the old thread is told to stop here and joined
    // below before its successor starts.
    stopUpdateScheduler();
    if (!serviceOf(settings_).second.empty()) return;
    std::stop_source stop;
    {
        const std::lock_guard lock(updateMu_);
        schedulerStop_ = stop;
    }
    const std::lock_guard tasks(tasksMu_);
    if (schedulerTask_.joinable()) schedulerTask_.join();
    schedulerTask_ = std::jthread([this, token = stop.get_token()] { runScheduler(token); });
}

void Updater::stopUpdateScheduler() {
    std::optional<std::stop_source> stop;
    {
        const std::lock_guard lock(updateMu_);
        // The swap leaves schedulerStop_ empty, so a repeated stop does nothing.
        stop.swap(schedulerStop_);
    }
    if (stop) stop->request_stop();
}

void Updater::runScheduler(std::stop_token stop) {
    using namespace std::chrono;
    std::mutex mu;
    std::condition_variable_any wake;
    const auto period = duration_cast<system_clock::duration>(settings_.schedulerPeriod);
    for (;;) {
        // The next whole period counted from the epoch: minute 00 of the next hour.
        const auto now = system_clock::now();
        // Integer division drops the part of the period already begun: with one hour, 10:20 gives
        // 10:00 plus 1 h, so 11:00, and exactly 11:00 gives 12:00. The period is the divisor and
        // must not be zero.
        const auto next = system_clock::time_point(now.time_since_epoch() / period * period + period);
        {
            std::unique_lock lock(mu);
            // Nothing notifies this condition and the predicate is always false, so the wait ends
            // only at the deadline or on a stop request, which wakes it early.
            wake.wait_until(lock, stop, next, [] { return false; });
        }
        if (stop.stop_requested()) return;
        Result<UpdateCheckResult> result = checkForUpdates(stop);
        if (stop.stop_requested()) return;  // aborted by the stop, not failed
        if (!result) {
            // A failed check is only logged; the loop goes on and tries again at the next period.
            if (hooks_.logWarning) hooks_.logWarning(result.error().message());
        } else if (result->Available && hooks_.emit) {
            hooks_.emit(events::updateAvailable.name, toJSON(*result));
        }
    }
}

}  // namespace veltra::update
