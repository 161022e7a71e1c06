// A job's output and error logs, found through its stored submission record
// or where Slurm says (jobs/job_output_paths.hpp), and read through SFTP
// inside the home: each file's tail or a status that
// says why it cannot be shown.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "remote/sftp_client.hpp"

namespace veltra::jobs {

struct JobLogFile {
    std::string Path;
    std::string Status;  // available, empty, missing, permission_denied, not_regular, unavailable
    std::string Message;
    std::string Content;
};

struct JobLogResult {
    bool Available = false;  // the files were found and looked at
    std::string Message;     // why not, when not
    JobLogFile Stdout;
    JobLogFile Stderr;
};

nlohmann::json toJSON(const JobLogFile& file);
nlohmann::json toJSON(const JobLogResult& result);

inline constexpr std::string_view kStdoutLabel = "标准输出";
inline constexpr std::string_view kStderrLabel = "错误输出";

// The recorded log path, or Slurm's default name in the job directory.
std::string jobLogPath(std::string_view recorded, std::string_view remoteDir, std::string_view jobID,
                       std::string_view suffix);

// One log file: `path` as recorded, relative to the home when `relative`.
JobLogFile readRemoteJobLog(remote::SFTPClient& client, std::string_view home, std::string_view path, bool relative,
                            std::string_view label);

// "missing" for a file that does not exist, "permission_denied" when access
// is refused, otherwise "unavailable".
JobLogFile jobLogFileError(std::string path, const Error& error, std::string_view label);

}  // namespace veltra::jobs
