// Where a job's output and error files are, for a job this computer did not
// submit: the StdOut and StdErr that scontrol names while Slurm still holds
// the job (with the filename patterns it leaves in them filled in), else,
// for a finished job, Slurm's default name in the working directory that
// sacct recorded. Job IDs have passed the job-ID check already.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "remote/command_runner.hpp"

namespace veltra::jobs {

// What scontrol's record of a job says about its output files.
struct JobOutputRecord {
    std::string JobID;
    std::string ArrayJobID;   // empty when the job is no array task
    std::string ArrayTaskID;  // likewise
    std::string UserName;
    std::string JobName;
    std::string BatchHost;  // the node the batch script runs on
    std::string WorkDir;
    std::string Stdout;
    std::string Stderr;
};

// scontrol's record of the job in its several-line form, where each path
// stands on a line of its own and so keeps its blanks.
std::string jobOutputRecordCommand(std::string_view jobID);

// The first record of `output`. A path stands to the end of its line; a
// missing StdErr is the StdOut, as sbatch writes both there by default.
JobOutputRecord parseJobOutputRecord(std::string_view output);

// scontrol's record of a node, for its host name.
std::string nodeHostCommand(std::string_view nodeName);

// Fills in Slurm's filename patterns in `path` (%A %a %j %J %N %n %s %t %u
// %x, each with an optional zero-padding width, and %%) as slurmstepd does
// for the batch step; `nodeHost` stands for %N. A path with a backslash is
// taken literally, its backslashes dropped. Unknown patterns are kept.
std::string expandOutputPattern(std::string_view path, const JobOutputRecord& job, std::string_view nodeHost);

// Whether `path` still holds a %N for expandOutputPattern to fill in.
bool namesNodeHost(std::string_view path);

// sacct's allocation record of the job: the IDs and the working directory.
std::string finishedJobCommand(std::string_view jobID);

struct FinishedJob {
    std::string JobID;  // as squeue shows it: "20_3" for an array task
    std::string WorkDir;
};

// The record of `jobID` in sacct's output, found by JobID or else by
// JobIDRaw (the raw ID of an array task); none when no line names it.
std::optional<FinishedJob> parseFinishedJob(std::string_view output, std::string_view jobID);

// Slurm's default output file of a finished job: "slurm-%j.out", or
// "slurm-%A_%a.out" for an array task, in its working directory.
std::string defaultOutputPath(const FinishedJob& job);

struct JobOutputLocation {
    std::string Stdout;  // absolute paths as Slurm names them; both empty when unknown
    std::string Stderr;
    std::string Message;  // why they are unknown
};

// The job's files from scontrol, else from sacct. A job neither knows, or
// one without output files, gives a location with a message; a time-out or
// a lost connection fails with "定位作业日志失败: %w".
Result<JobOutputLocation> locateJobOutput(remote::CommandRunner& commands, std::string_view jobID,
                                          std::chrono::milliseconds limit);

}  // namespace veltra::jobs
