// The names the client gives to what it leaves in remote homes and on local
// disks. Installations of this client already left directories, files and
// temporary files under these names: later versions find the job
// directories, the user's templates and the core-hour ledger there again, and
// recognise a temporary file a cut-off transfer left behind. They must never
// change, whatever the client itself is called.
#pragma once

#include <string>
#include <string_view>

namespace veltra::clientNames {

// The client's directory in the remote home, and the directory in it that
// holds one directory per submitted job.
inline constexpr std::string_view kClientDirectory = ".corvane-client";
inline constexpr std::string_view kJobsDirectory = "jobs";

// The directory in the remote home for the user's own data: the user's job
// templates and the core-hour ledger.
inline constexpr std::string_view kDataDirectory = ".veltra";
inline constexpr std::string_view kJobTemplatesDirectory = "job-templates";
inline constexpr std::string_view kCoreHourLedgerFile = "core-hour-quota.jsonl";

// The directory of the user's job templates, relative to the remote home.
inline std::string userTemplateDirectory() {
    return std::string(kDataDirectory) + "/" + std::string(kJobTemplatesDirectory);
}

// Temporary names of transfers: a download's partial file beside its target,
// an upload's partial file in the remote directory, and a replaced remote
// file set aside until the upload is in place. Each is followed by the
// transfer's ID (the upload's then by its suffix).
inline constexpr std::string_view kDownloadPartPrefix = ".corvane-part-";
inline constexpr std::string_view kUploadPrefix = ".corvane-upload-";
inline constexpr std::string_view kUploadSuffix = ".part";
inline constexpr std::string_view kReplacedPrefix = ".corvane-replaced-";

}  // namespace veltra::clientNames
