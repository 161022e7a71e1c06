// Checking a job request from the form, and turning it into the batch
// script and the one command line that stores and submits it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace veltra::jobs {

struct SubmitJobRequest {
    std::string ClusterID;
    std::string JobName;
    std::string Partition;
    std::string TimeLimit;
    std::int64_t Nodes = 0;
    std::int64_t TasksPerNode = 0;
    std::int64_t Tasks = 0;
    std::int64_t CPUsPerTask = 0;
    std::string Memory;
    std::string WorkDir;
    std::string Environment;
    std::string Command;
    std::string Array;       // sbatch's --array value; "" for none
    std::string Dependency;  // sbatch's --dependency value; "" for none
};

Result<SubmitJobRequest> parseSubmitJobRequest(const nlohmann::json& j);

// The normalised request comes back also when a check fails.
struct Validated {
    SubmitJobRequest request;
    Status status;
};
Validated validateAndNormalizeSubmission(SubmitJobRequest request);

// Slurm's six time forms: M, M:S, H:M:S, D-H, D-H:M, D-H:M:S.
bool isValidSlurmTimeLimit(std::string_view text);

// Only ASCII digits, no sign, fitting a signed 64-bit integer.
std::optional<std::int64_t> parseNonNegativeInt(std::string_view text);

// A double-quoted #SBATCH value with backslashes and quotes escaped.
std::string slurmDirectiveQuote(std::string_view value);

// The script for a normalised request whose WorkDir is the resolved directory.
std::string buildJobScript(const SubmitJobRequest& request);

// Creates the private job directory, writes the script from standard input,
// checks that all of its bytes arrived (removing it when they did not) and
// submits it from that directory.
std::string submissionShellCommand(std::string_view jobDir, std::string_view scriptPath, std::size_t scriptBytes);

}  // namespace veltra::jobs
