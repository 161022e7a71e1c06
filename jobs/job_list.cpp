/*
 * Reads the output of squeue, sacct and scontrol and prepares it for the page. parseJobs turns
 * queue and history output alike into Job rows, since both commands print the same nine columns;
 * mergeJobLists then joins the two lists. Job details take a separate path, where parseScontrolJob
 * looks up key=value pairs in scontrol's record. The toJSON overloads give both results their
 * member names.
 */
#include "jobs/job_list.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <unordered_set>

#include "common/decimal.hpp"
#include "common/patterns.hpp"
#include "common/shell_quote.hpp"
#include "common/utf8.hpp"
#include "jobs/pipe_fields.hpp"

namespace veltra::jobs {

std::string historyJobsCommand(std::string_view start) {
    // The start is quoted as one word, while "$USER" is left for the shell that runs the command
    // to expand. -n drops the header and -P separates the columns with bars, as parseJobs needs;
    // -X leaves out the job steps.
    return "LC_ALL=C sacct -X -S " + quoteShellWord(start) +
           " -E now -u \"$USER\" -n -P -o JobID,JobName,State,Elapsed,Timelimit,Partition,NNodes,AllocCPUS,NodeList";
}

namespace {

// A pending range as squeue and sacct print it: "10_[2-5%1]", "10_[1,3-4]".
const RE2 kPendingTasks(R"(^(\d+)_(\[[0-9,%:-]+\])$)");

}  // namespace

ArrayParts arrayParts(std::string_view id) {
    ArrayParts parts;
    // For "10_[2-5%1]" the two groups give "10" and "[2-5%1]"; the brackets stay, and
    // mergeJobLists recognises a range by them.
    if (RE2::FullMatch(id, kPendingTasks, &parts.jobID, &parts.taskID)) return parts;
    const std::size_t bar = id.find('_');
    if (bar == std::string_view::npos || !patterns::isJobID(id)) return parts;
    const std::size_t plus = id.find('+', bar);
    parts.jobID = std::string(id.substr(0, bar));
    // A "+" behind the index ends it. Without one the count is npos, which takes the rest of the
    // ID.
    parts.taskID = std::string(id.substr(bar + 1, plus == std::string_view::npos ? plus : plus - bar - 1));
    return parts;
}

std::vector<Job> parseJobs(std::string_view output) {
    std::vector<Job> jobs;
    // One more than the line breaks, as the last line may have none.
    jobs.reserve(static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n')) + 1);
    forEachPipeRecord(output, 9, [&jobs](const std::vector<std::string>& f) {
        ArrayParts array = arrayParts(f[0]);
        // A range is accepted because arrayParts recognised it, everything else must be a job ID.
        // This also drops a header line, whose first field is "JOBID".
        if (array.jobID.empty() && !patterns::isJobID(f[0])) return;
        jobs.push_back(Job{f[0], f[1], f[2], f[3], f[4], f[5], decimalOrZero(f[6]), decimalOrZero(f[7]), f[8],
                           std::move(array.jobID), std::move(array.taskID)});
    });
    return jobs;
}

std::vector<Job> mergeJobLists(std::vector<Job> current, const std::vector<Job>& history) {
    // Both sets hold views into the strings of current, so its jobs must not be moved before the
    // last lookup. The moves at the end of the function come after it.
    std::unordered_set<std::string_view> seen;
    std::unordered_set<std::string_view> queuedArrays;
    seen.reserve(current.size());
    for (const Job& j : current) {
        seen.insert(j.ID);
        if (!j.ArrayJobID.empty()) queuedArrays.insert(j.ArrayJobID);
    }
    std::vector<const Job*> added;
    for (const Job& j : history) {
        const bool pendingRange = j.ArrayTaskID.starts_with('[');
        // With 1710_3 in the queue, the history row 1710_[3-4] is dropped, but the finished task
        // 1710_2 is kept: a single task is left out only if its own ID is queued.
        if (seen.contains(j.ID) || (pendingRange && queuedArrays.contains(j.ArrayJobID))) continue;
        added.push_back(&j);
    }
    // Sorted by the number, read once per job; the jobs move only once.
    struct Keyed {
        std::int64_t number;
        std::size_t index;  // current's jobs first, then the added ones
    };
    std::vector<Keyed> order;
    order.reserve(current.size() + added.size());
    for (std::size_t i = 0; i < current.size(); ++i) order.push_back({numericJobID(current[i].ID), i});
    for (std::size_t i = 0; i < added.size(); ++i) order.push_back({numericJobID(added[i]->ID), current.size() + i});
    // Stable, because all tasks of an array share one number: queued 1200_3 and 1200_1 stay in
    // that order, and 1200_2 from the history follows them.
    std::stable_sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) { return a.number > b.number; });
    std::vector<Job> merged;
    merged.reserve(order.size());
    for (const Keyed& k : order) {
        // Moving a job out leaves the size of current unchanged, so the split between the two
        // index ranges holds throughout the loop.
        if (k.index < current.size()) merged.push_back(std::move(current[k.index]));
        else merged.push_back(*added[k.index - current.size()]);
    }
    return merged;
}

// "1200_3" and "77+1" give 1200 and 77. Without a separator the whole ID is read, and text that is
// no number gives 0, which sorts last.
std::int64_t numericJobID(std::string_view id) { return decimalOrZero(id.substr(0, id.find_first_of("_+"))); }

std::string findScontrolValue(std::string_view output, std::string_view key) {
    // The key must stand at the start or after white space, so "JobId" does not match inside
    // "ArrayJobId". The value ends at the next white space and needs at least one character; for
    // "Reason= " the search goes on to a later match.
    const RE2 pattern("(?:^|\\s)" + RE2::QuoteMeta(key) + "=([^\\s]+)");
    std::string value;
    RE2::PartialMatch(output, pattern, &value);
    return value;
}

JobDetail parseScontrolJob(std::string_view output) {
    auto v = [output](std::string_view key) { return findScontrolValue(output, key); };
    // The values are matched to JobDetail's fields by position, so this order must follow the
    // struct's declaration. Each is kept as text, and a key that is not found gives "".
    return JobDetail{v("JobId"),   v("JobName"),           v("JobState"), v("Reason"),    v("Partition"), v("NumNodes"),
                     v("NumCPUs"), v("NumTasks"),          v("RunTime"),  v("TimeLimit"), v("WorkDir"),   v("StdOut"),
                     v("StdErr"),  utf8::trimSpace(output)};
}

nlohmann::json toJSON(const Job& j) {
    return {{"id", j.ID},
            {"name", j.Name},
            {"state", j.State},
            {"elapsed", j.Elapsed},
            {"timeLimit", j.TimeLimit},
            {"partition", j.Partition},
            {"nodes", j.Nodes},
            {"cpus", j.CPUs},
            {"location", j.Location},
            {"arrayJobId", j.ArrayJobID},
            {"arrayTaskId", j.ArrayTaskID}};
}

// Here nodes, cpus and tasks are sent as texts, whereas the Job overload sends its counts as
// numbers.
nlohmann::json toJSON(const JobDetail& d) {
    return {{"id", d.ID},
            {"name", d.Name},
            {"state", d.State},
            {"reason", d.Reason},
            {"partition", d.Partition},
            {"nodes", d.Nodes},
            {"cpus", d.CPUs},
            {"tasks", d.Tasks},
            {"runTime", d.RunTime},
            {"timeLimit", d.TimeLimit},
            {"workDir", d.WorkDir},
            {"stdout", d.Stdout},
            {"stderr", d.Stderr},
            {"raw", d.Raw}};
}

}  // namespace veltra::jobs
