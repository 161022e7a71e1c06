// The job list: squeue's current jobs merged with sacct's history, and the
// live detail of one job from scontrol.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltra::jobs {

struct Job {
    std::string ID;
    std::string Name;
    std::string State;
    std::string Elapsed;
    std::string TimeLimit;
    std::string Partition;
    std::int64_t Nodes = 0;
    std::int64_t CPUs = 0;
    std::string Location;
    // For an array task the array's id and the task's index ("10", "1"), or
    // the range of its pending tasks ("[2-5%1]"); both "" otherwise.
    std::string ArrayJobID;
    std::string ArrayTaskID;
};

struct JobDetail {
    std::string ID;
    std::string Name;
    std::string State;
    std::string Reason;
    std::string Partition;
    std::string Nodes;
    std::string CPUs;
    std::string Tasks;
    std::string RunTime;
    std::string TimeLimit;
    std::string WorkDir;
    std::string Stdout;
    std::string Stderr;
    std::string Raw;
};

inline constexpr std::string_view kQueueCommand = "LC_ALL=C squeue -h -r -u \"$USER\" -o '%i|%j|%T|%M|%l|%P|%D|%C|%R'";

// sacct's allocations from `start` in the queue's column order. It asks for
// JobID, which names array elements as squeue does ("20_1"). The period ends
// at "now" as the cluster reads it: the client's clock and time zone may
// differ, and an earlier end would cut off the newest jobs.
std::string historyJobsCommand(std::string_view start);

struct ArrayParts {
    std::string jobID;
    std::string taskID;
};

// "10_1" and "10_[2-5%1]" name a task, or the pending tasks, of array 10;
// any other id gives two empty texts.
ArrayParts arrayParts(std::string_view id);

// Well-formed job lines, array tasks and pending task ranges included.
std::vector<Job> parseJobs(std::string_view output);

// The current jobs, then the history jobs not among them, ordered by job
// number, highest first; equal numbers keep their order. A history row of
// pending tasks ("10_[2-5]") is left out when the queue lists any task of
// that array: the queue has them one by one.
std::vector<Job> mergeJobLists(std::vector<Job> current, const std::vector<Job>& history);

std::int64_t numericJobID(std::string_view id);

std::string findScontrolValue(std::string_view output, std::string_view key);
JobDetail parseScontrolJob(std::string_view output);

nlohmann::json toJSON(const Job& job);
nlohmann::json toJSON(const JobDetail& detail);

}  // namespace veltra::jobs
