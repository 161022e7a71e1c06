// The update state of the application: checks (by hand and hourly), the
// package download and the installation. The application holds one Updater,
// binds its four operations and calls the scheduler from its lifecycle hooks.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "update/settings.hpp"
#include "update/update_records.hpp"

namespace veltra::update {

// How the update code reaches the window. Each may be empty.
struct UpdateHooks {
    // "update:available" and "update:progress", from the scheduler's and the download's threads.
    std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
    // A failed periodic check.
    std::function<void(std::string_view message)> logWarning;
    // Called once the installer has been started: the application must quit.
    std::function<void()> quit;
};

class Updater {
public:
    Updater(UpdateSettings settings, UpdateHooks hooks);
    // Stops the scheduler and a running download and waits for both.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Bound operations.
    // How this build is updated; takes the note of a failed installation.
    UpdateState GetUpdateState();
    Result<UpdateCheckResult> CheckForUpdates();
    // Starts the download of the last update found, in the background;
    // its course arrives as "update:progress" events.
    Status StartUpdateDownload();
    void CancelUpdateDownload();
    // On success the installer waits for this process to end, and hooks.quit has been called.
    Status InstallDownloadedUpdate();

    // Start-up and shut-down. The first scheduled check comes at the next
    // whole period (hour) after the start; a build that does not update
    // itself starts no scheduler.
    void startUpdateScheduler();
    void stopUpdateScheduler();
    // Waits until the scheduler and the download have ended; called once
    // the scheduler is stopped and the download cancelled, so that neither
    // reaches the window after shut-down.
    void waitForTasks();

    // One check; checks never overlap. `stop` aborts the manifest request.
    // In a build that does not update itself, fails at once with the text
    // that says so.
    Result<UpdateCheckResult> checkForUpdates(std::stop_token stop);

private:
    void downloadUpdate(std::stop_token stop, UpdateCheckResult result);
    void runScheduler(std::stop_token stop);
    void emitProgress(const UpdateProgress& progress);
    void emitUpdateFailure(const std::string& version, const Error& error);

    const UpdateSettings settings_;
    const UpdateHooks hooks_;

    // Held for a whole check; taken before updateMu_.
    std::mutex updateCheckMu_;
    std::mutex updateMu_;
    std::optional<UpdateCheckResult> updateInfo_;
    std::optional<downloadedUpdate> updateFile_;
    std::optional<std::stop_source> updateCancel_;
    std::optional<std::stop_source> schedulerStop_;

    // The threads of the download and the scheduler. Their lock is never
    // taken while updateMu_ or updateCheckMu_ is held.
    std::mutex tasksMu_;
    std::jthread downloadTask_;
    std::jthread schedulerTask_;
};

}  // namespace veltra::update
