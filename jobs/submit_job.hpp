// Submitting a job: the working directory inside the home, the private job
// directory that holds the script, the submission command and sbatch's reply.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "jobs/submission.hpp"
#include "remote/command_runner.hpp"
#include "remote/remote_errors.hpp"

namespace veltra::remote {
class RemoteConnection;
}

namespace veltra::jobs {

struct SubmitJobResult {
    std::string JobID;
    std::string RemoteDir;
    std::string Message;
};
nlohmann::json toJSON(const SubmitJobResult& result);

struct WorkDirectory {
    std::string path;  // the resolved real path
    std::string home;
};

// An existing directory inside the home; an empty or blank request means the
// home itself. `limit` bounds opening SFTP and establishing the home.
Result<WorkDirectory> resolveWorkDirectory(remote::RemoteConnection& connection, std::string_view requested,
                                           std::chrono::milliseconds limit = remote::kCommandTimeout);

// The job id from the (trimmed) output of `sbatch --parsable`.
Result<std::string> parseSbatchJobID(std::string_view output);

// "YYYYMMDD-HHMMSS-" in local time and the first 6 characters of `randomID`.
std::string jobDirectoryName(std::chrono::system_clock::time_point now, std::string_view randomID);

struct SubmittedJob {
    std::string jobID;
    std::string jobDir;  // absolute
    std::string home;
    std::string workDir;  // the resolved working directory
    std::string jobName;  // normalised
};

// Writes the script into the fresh job directory `jobDir` (the script's
// bytes are the command's input) and submits it with sbatch; gives the job id.
Result<std::string> submitScript(remote::CommandRunner& commands, std::string_view jobDir, std::string_view script,
                                 std::chrono::milliseconds limit = remote::kCommandTimeout);

// The script `submitJob` would write for the request, refused with the same
// messages: the checks and the working directory resolved as it does.
Result<std::string> previewJobScript(remote::RemoteConnection& connection, SubmitJobRequest request,
                                     std::chrono::milliseconds limit = remote::kCommandTimeout);

// Checks the request, resolves its working directory, writes the script into
// a fresh job directory and submits it. `randomID` names the job directory.
Result<SubmittedJob> submitJob(remote::RemoteConnection& connection, SubmitJobRequest request,
                               std::string_view randomID, std::chrono::system_clock::time_point now,
                               std::chrono::milliseconds limit = remote::kCommandTimeout);

}  // namespace veltra::jobs
