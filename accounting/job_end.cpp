/*
 * Builds the squeue and sacct commands that ask about a set of jobs, reads their output, and words
 * a message for a job that has ended. Each command is paired with a parser that expects exactly
 * its columns, so the two must change together. States are normalised before they are compared. An
 * array's rows are folded into one job under its base id, which counts as ended only when every
 * row has.
 */
#include "accounting/job_end.hpp"

#include <map>

#include "accounting/slurm_values.hpp"
#include "common/patterns.hpp"
#include "common/shell_quote.hpp"
#include "jobs/pipe_fields.hpp"

namespace veltra::accounting {
namespace {

// The ids as one comma-separated list, valid job ids only.
std::string idList(const std::vector<std::string>& jobIDs) {
    std::string joined;
    for (const std::string& id : jobIDs) {
        // Ids that fail the check are dropped silently; order and duplicates are kept.
        if (patterns::isJobID(id)) joined += (joined.empty() ? "" : ",") + id;
    }
    return joined;
}

// "20_1" → "20"; "7+1" → "7"; "7" → "7".
std::string baseJobID(const std::string& id) { return id.substr(0, id.find_first_of("_+")); }

}  // namespace

// An exact match on a normalised state; an unlisted state counts as not final, so its job is
// treated as still going.
bool isFinalJobState(std::string_view state) {
    static const std::set<std::string, std::less<>> kFinal = {"COMPLETED", "FAILED",    "TIMEOUT",     "OUT_OF_MEMORY",
                                                              "CANCELLED", "NODE_FAIL", "BOOT_FAIL",   "DEADLINE",
                                                              "PREEMPTED", "REVOKED",   "SPECIAL_EXIT"};
    return kFinal.contains(state);
}

std::string squeueWatchCommand(const std::vector<std::string>& jobIDs) {
    const std::string ids = idList(jobIDs);
    // An empty command means there is nothing to ask; without this the query would have an empty
    // job filter.
    if (ids.empty()) return "";
    // %F prints the array's base id, so all elements of an array report under one id.
    return "LC_ALL=C squeue -h -j " + quoteShellWord(ids) + " -o '%F|%T'";
}

std::set<std::string> parseQueuedJobIDs(std::string_view output) {
    std::set<std::string> queued;
    jobs::forEachPipeRecord(output, 2, [&](const std::vector<std::string>& row) {
        // squeue can still list a job shortly after it ends, so rows in a final state are skipped.
        if (patterns::isJobID(row[0]) && !isFinalJobState(normalizeAccountingState(row[1]))) queued.insert(row[0]);
    });
    return queued;
}

std::string sacctJobEndCommand(const std::vector<std::string>& jobIDs) {
    const std::string ids = idList(jobIDs);
    if (ids.empty()) return "";
    // -X leaves out job steps, whose rows would otherwise be mixed with the job's own.
    return "LC_ALL=C sacct -n -P -X -j " + quoteShellWord(ids) + " -o JobID,JobName,State,ExitCode";
}

std::vector<EndedJob> parseEndedJobs(std::string_view output) {
    struct Seen {
        EndedJob job;
        bool allEnded = true;
    };
    std::vector<std::string> order;
    std::map<std::string, Seen> byID;
    jobs::forEachPipeRecord(output, 4, [&](const std::vector<std::string>& row) {
        // Pending array elements print as "20_[1-3]": not a job id, and not ended.
        const std::string base = baseJobID(row[0]);
        if (!patterns::isJobID(base)) return;
        const std::string state = normalizeAccountingState(row[2]);
        // Starts as COMPLETED, whatever the row says, so that the check below can record the first
        // other ending. FAILED with 2:0 followed by TIMEOUT stays FAILED with 2:0.
        auto [it, added] = byID.try_emplace(base, Seen{EndedJob{base, row[1], "COMPLETED", row[3]}});
        if (added) order.push_back(base);
        Seen& seen = it->second;
        if (!patterns::isJobID(row[0]) || !isFinalJobState(state)) {
            // One unfinished row holds back the whole job, whatever the other rows say.
            seen.allEnded = false;
        } else if (state != "COMPLETED" && seen.job.State == "COMPLETED") {
            seen.job.State = state;
            seen.job.ExitCode = row[3];
        }
    });
    std::vector<EndedJob> ended;
    // Walks the ids in order of first appearance; the map alone would sort them as text, with "10"
    // before "9".
    for (const std::string& id : order) {
        if (byID[id].allEnded) ended.push_back(byID[id].job);
    }
    return ended;
}

JobEndMessage jobEndMessage(const EndedJob& job) {
    const std::string who = (job.Name.empty() ? std::string("未命名作业") : job.Name) + " · #" + job.ID;
    if (job.State == "COMPLETED") return {"作业已完成", who + "：已完成"};
    if (job.State == "FAILED") {
        // Takes the status before the colon: "2:0" gives 2, and an empty code is reported as
        // unknown.
        const std::string status = job.ExitCode.substr(0, job.ExitCode.find(':'));
        return {"作业失败", who + "：退出码 " + (status.empty() ? "未知" : status)};
    }
    if (job.State == "TIMEOUT") return {"作业超时", who + "：超出时间限制"};
    if (job.State == "OUT_OF_MEMORY") return {"作业内存不足", who + "：内存不足，已被终止"};
    if (job.State == "CANCELLED") return {"作业已取消", who + "：已取消"};
    // Other final states, such as NODE_FAIL, are shown by their Slurm name.
    return {"作业已结束", who + "：" + job.State};
}

}  // namespace veltra::accounting
