// One poll of watched jobs on a cluster: squeue for those still queued, then
// sacct for the final state of the others.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accounting/job_end.hpp"
#include "remote/command_runner.hpp"

namespace veltra::accounting {

struct JobEndPoll {
    std::set<std::string> queued;           // still in the queue
    std::map<std::string, EndedJob> ended;  // by job id: gone from the queue, with a final state
};

// A failing squeue (it fails when it knows none of the ids) counts every id
// as gone; a failing sacct tells of no ended job. Never an error: the next
// poll asks again.
JobEndPoll pollJobEnds(remote::CommandRunner& commands, const std::vector<std::string>& jobIDs,
                       std::chrono::milliseconds limit);

}  // namespace veltra::accounting
