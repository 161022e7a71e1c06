/*
 * Asks squeue first and gives sacct just the ids that squeue did not report as unfinished, so a
 * poll sends one command or two, each with the full limit.
 */
#include "accounting/job_end_query.hpp"

namespace veltra::accounting {

JobEndPoll pollJobEnds(remote::CommandRunner& commands, const std::vector<std::string>& jobIDs,
                       std::chrono::milliseconds limit) {
    JobEndPoll poll;
    if (auto out = commands.Run(squeueWatchCommand(jobIDs), limit)) poll.queued = parseQueuedJobIDs(*out);
    std::vector<std::string> gone;
    for (const std::string& id : jobIDs) {
        if (!poll.queued.contains(id)) gone.push_back(id);
    }
    if (!gone.empty()) {
        if (auto out = commands.Run(sacctJobEndCommand(gone), limit)) {
            // std::move is only a cast, so job.ID is still intact when it serves as the key.
            for (EndedJob& job : parseEndedJobs(*out)) poll.ended[job.ID] = std::move(job);
        }
    }
    return poll;
}

}  // namespace veltra::accounting
