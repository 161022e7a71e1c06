// The bound update operations: the update state lives in the Updater.
#include "app/app.hpp"

namespace veltra {

update::UpdateState App::GetUpdateState() { return updater_.GetUpdateState(); }

Result<update::UpdateCheckResult> App::CheckForUpdates() { return updater_.CheckForUpdates(); }

Status App::StartUpdateDownload() { return updater_.StartUpdateDownload(); }

void App::CancelUpdateDownload() { updater_.CancelUpdateDownload(); }

Status App::InstallDownloadedUpdate() { return updater_.InstallDownloadedUpdate(); }

}  // namespace veltra
