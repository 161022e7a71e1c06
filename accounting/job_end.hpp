// Telling when watched jobs have ended and how: squeue for the jobs that are
// still in the queue, then sacct for the final state of the others.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::accounting {

// `squeue` for the given jobs only, printing "base id|state" a line (the
// base id of an array element is its array's). Ids that are not job ids are
// left out; none left gives "".
std::string squeueWatchCommand(const std::vector<std::string>& jobIDs);

// The base ids that squeue lists in a state that has not ended.
std::set<std::string> parseQueuedJobIDs(std::string_view output);

// `sacct` for the given jobs' allocations: JobID, JobName, State and ExitCode.
std::string sacctJobEndCommand(const std::vector<std::string>& jobIDs);

struct EndedJob {
    std::string ID;
    std::string Name;
    std::string State;     // normalised, e.g. "COMPLETED", "OUT_OF_MEMORY"
    std::string ExitCode;  // "status:signal"
};

// The jobs whose every allocation has ended. An array's state is that of
// the first element that did not complete (else COMPLETED).
std::vector<EndedJob> parseEndedJobs(std::string_view output);

bool isFinalJobState(std::string_view state);

struct JobEndMessage {
    std::string Title;
    std::string Body;
};

// "作业失败" / "prep · #42：退出码 3" and the like.
JobEndMessage jobEndMessage(const EndedJob& job);

}  // namespace veltra::accounting
