/*
 * Picks a start time for a range key, builds the sacct command for it, and turns sacct's
 * bar-separated output into one record per job and then into JSON. The column list ties the steps
 * together: values are matched to names by position, so the list that built the command must also
 * go to the parser. The parser sorts lines into job rows and step rows, folds each job's steps
 * into its record, drops jobs submitted before the range and sorts the rest. Rows hold views into
 * the output, which has to stay alive until the records are built.
 */
#include "accounting/accounting_jobs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "accounting/efficiency_advice.hpp"
#include "accounting/slurm_values.hpp"
#include "common/ascii_text.hpp"
#include "common/decimal.hpp"
#include "common/patterns.hpp"
#include "common/shell_quote.hpp"
#include "common/utf8.hpp"
#include "jobs/job_list.hpp"

namespace veltra::accounting {
namespace {

// One line of sacct's output: its values, views into the output, in the
// order of the columns.
struct Row {
    std::vector<std::string_view> values;
};

// Where each column stands in a line, found once for the whole output.
class ColumnPositions {
public:
    explicit ColumnPositions(const std::vector<std::string>& columns) {
        // Upper-casing lets "JobIDRaw" be found as "JOBIDRAW". A repeated name would keep its
        // first position and count once in size().
        for (std::size_t i = 0; i < columns.size(); ++i) at_.emplace(asciiUpper(columns[i]), i);
    }
    std::size_t size() const { return at_.size(); }
    // The row's value of the column with this upper-case name; empty when there is none.
    std::string_view of(const Row& row, std::string_view name) const {
        const auto it = at_.find(name);
        // The second test covers a row shorter than the column's position, so a lookup never reads
        // past the row's values.
        return it == at_.end() || it->second >= row.values.size() ? std::string_view() : row.values[it->second];
    }

private:
    // The transparent comparator allows a lookup by string_view without building a string for each
    // value read.
    std::map<std::string, std::size_t, std::less<>> at_;
};

std::string formatLocal(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

// The job's own row supplies the descriptive fields. The steps fill in what sacct often reports
// only per step: CPU time is summed over them, while memory takes the largest step.
AccountingJob foldJob(const ColumnPositions& columns, const std::string& id, const Row& job,
                      const std::vector<Row>& steps) {
    const auto column = [&columns](const Row& row, std::string_view name) { return columns.of(row, name); };
    AccountingJob j;
    j.ID = id;
    jobs::ArrayParts array = jobs::arrayParts(column(job, "JOBID"));
    j.ArrayJobID = std::move(array.jobID);
    j.ArrayTaskID = std::move(array.taskID);
    j.Name = column(job, "JOBNAME");
    j.State = normalizeAccountingState(column(job, "STATE"));
    j.Partition = column(job, "PARTITION");
    j.Submit = column(job, "SUBMIT");
    j.Start = column(job, "START");
    j.End = column(job, "END");
    j.Elapsed = column(job, "ELAPSED");
    j.ElapsedSeconds = decimalOrZero(column(job, "ELAPSEDRAW"));
    j.AllocCPUs = decimalOrZero(column(job, "ALLOCCPUS"));
    j.NodeList = column(job, "NODELIST");
    j.ExitCode = column(job, "EXITCODE");
    j.ReqMem = column(job, "REQMEM");
    j.TotalCPU = column(job, "TOTALCPU");
    // A limit beyond what seconds can count is no limit, as UNLIMITED.
    const auto minutes = parseDecimal(column(job, "TIMELIMITRAW"));
    // The bound is checked before multiplying so the product cannot overflow: 153722867280912930
    // minutes still convert, one more leaves the limit unset.
    if (minutes && *minutes > 0 && *minutes <= std::numeric_limits<std::int64_t>::max() / 60) {
        j.TimeLimitSeconds = *minutes * 60;
    }

    // sacct's own core seconds win. When they are missing, unreadable or negative, elapsed time
    // times CPUs stands in: 3600 s on 4 CPUs is 14400 core seconds, or 4 core hours.
    const auto cpuTimeRaw = parseFloat(column(job, "CPUTIMERAW"));
    const double allocatedCoreSeconds = cpuTimeRaw && *cpuTimeRaw >= 0
                                            ? *cpuTimeRaw
                                            : static_cast<double>(j.ElapsedSeconds) * static_cast<double>(j.AllocCPUs);
    j.AllocatedCoreHours = allocatedCoreSeconds / 3600;

    std::optional<double> total = parseSlurmDuration(j.TotalCPU);
    // A zero on the job row is treated like a missing value, so the steps are asked too. Steps of
    // 00:10:00 and 00:05:00 then give 900 s; if no step has a readable time, the job row's value
    // stays.
    if (!total || *total == 0) {
        std::optional<double> stepSum;
        for (const Row& step : steps) {
            if (const auto s = parseSlurmDuration(column(step, "TOTALCPU"))) stepSum = stepSum.value_or(0) + *s;
        }
        // Very large step times can add up to infinity, which must not replace the job's value.
        if (stepSum && std::isfinite(*stepSum)) total = stepSum;
    }

    // Starting at -1 lets a step that reports 0 still beat a job row without a value. The sizes
    // are compared in parsed form but sacct's text is kept, so "2G" wins over "1024K" and is
    // stored as "2G".
    std::int64_t largest = parseSlurmMemory(column(job, "MAXRSS")).value_or(-1);
    j.MaxRSS = column(job, "MAXRSS");
    for (const Row& step : steps) {
        const auto rss = parseSlurmMemory(column(step, "MAXRSS"));
        if (rss && *rss > largest) {
            largest = *rss;
            j.MaxRSS = column(step, "MAXRSS");
        }
    }

    for (const Row& step : steps) {
        const auto tres = findTRESValue(column(step, "TRESUSAGEINTOT"), "mem");
        const auto used = tres ? parseSlurmMemory(*tres) : std::nullopt;
        // Steps without a mem entry are skipped, and a reported 0 counts as known. The steps are
        // compared, not added up.
        if (used && *used >= 0 && (!j.MemoryUsedBytes || *used > *j.MemoryUsedBytes)) j.MemoryUsedBytes = used;
    }
    if (const auto tres = findTRESValue(column(job, "ALLOCTRES"), "mem")) {
        // Requiring more than 0 here keeps the division for MemoryEfficiency from dividing by
        // zero.
        if (const auto allocated = parseSlurmMemory(*tres); allocated && *allocated > 0) {
            j.AllocatedMemoryBytes = allocated;
        }
    }
    if (j.MemoryUsedBytes && j.AllocatedMemoryBytes) {
        j.MemoryEfficiency =
            static_cast<double>(*j.MemoryUsedBytes) / static_cast<double>(*j.AllocatedMemoryBytes) * 100;
    }

    if (total) {
        j.TotalCPUSeconds = *total;
        j.ActualCPUHours = *total / 3600;
        // A job without allocated core seconds gets CPU hours but no efficiency. A tiny allocation
        // can push the quotient beyond a double, and that also leaves it unset.
        if (allocatedCoreSeconds > 0) {
            const double efficiency = *total / allocatedCoreSeconds * 100;
            if (std::isfinite(efficiency)) j.CPUEfficiency = efficiency;
        }
    }
    return j;
}

}  // namespace

Result<AccountingRange> accountingRange(std::string_view key, std::time_t now) {
    int daysBack = 0;
    std::string canonical;
    // Today counts as one of the days, so seven days reach back six: on 2025-12-15 the range
    // starts at 2025-12-09T00:00:00.
    if (key.empty() || key == "7d") {
        daysBack = 6;
        canonical = "7d";
    } else if (key == "30d") {
        daysBack = 29;
        canonical = "30d";
    } else if (key == "today") {
        canonical = "today";
    } else {
        return Error("不支持的统计范围", ErrorKind::InvalidArgument);
    }
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    // The day may become zero or negative here; mktime carries it into the previous month.
    tm.tm_mday -= daysBack;
    // The flag copied from now may not hold on the start day. With -1 mktime works it out, so the
    // start stays at midnight across a daylight saving change.
    tm.tm_isdst = -1;
    const std::time_t start = std::mktime(&tm);
    return AccountingRange{formatLocal(start), formatLocal(now), start, canonical};
}

// Names are upper-cased to match the lookup in accountingColumns, whatever case the cluster prints
// them in.
std::set<std::string> parseFieldSet(std::string_view output) {
    std::set<std::string> fields;
    for (std::string_view word : splitWords(output)) fields.insert(asciiUpper(word));
    return fields;
}

std::vector<std::string> accountingColumns(const std::optional<std::set<std::string>>& fieldSet) {
    std::vector<std::string> columns = {"JobIDRaw", "JobName", "State",      "Partition", "Submit",   "Start",
                                        "End",      "Elapsed", "ElapsedRaw", "AllocCPUS", "NodeList", "ExitCode"};
    for (const char* optional :
         {"CPUTimeRAW", "TotalCPU", "ReqMem", "MaxRSS", "TimelimitRaw", "AllocTRES", "TRESUsageInTot"}) {
        // An absent set and an empty one both mean the cluster's fields are unknown, so each
        // optional column is requested. Otherwise unknown names are left out, as sacct refuses a
        // call that names an invalid field.
        if (!fieldSet || fieldSet->empty() || fieldSet->contains(asciiUpper(optional))) columns.emplace_back(optional);
    }
    // An array task's name as the queue gives it ("10_1"); every sacct has it.
    columns.emplace_back("JobID");
    return columns;
}

std::string sacctAccountingCommand(std::string_view start, const std::vector<std::string>& columns) {
    std::string joined;
    for (const std::string& c : columns) joined += (joined.empty() ? "" : ",") + c;
    // $USER stays in double quotes for the shell that runs the command to expand. -n drops the
    // header and -P separates values by bars, as the parser expects. Without -X sacct also prints
    // the steps, which foldJob needs.
    return "LC_ALL=C sacct -S " + quoteShellWord(start) + " -E now -u \"$USER\" -n -P -o " + quoteShellWord(joined);
}

std::vector<AccountingJob> parseAccountingOutput(std::string_view output, const std::vector<std::string>& columns,
                                                 std::time_t rangeStart) {
    std::vector<std::string> order;
    std::map<std::string, Row, std::less<>> jobRows;
    std::map<std::string, std::vector<Row>, std::less<>> stepRows;
    const ColumnPositions positions(columns);

    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view rest = utf8::trimSpaceView(output.substr(start, end - start));
        start = end + 1;

        Row row;
        row.values.reserve(positions.size());
        for (;;) {
            const std::size_t bar = rest.find('|');
            // Empty values between bars are kept, since dropping one would shift the later
            // columns.
            row.values.push_back(utf8::trimSpaceView(rest.substr(0, bar)));
            if (bar == std::string_view::npos) break;
            rest.remove_prefix(bar + 1);
        }
        // Blank and cut-off lines end here. A line with more values than columns passes, and the
        // surplus is ignored.
        if (row.values.size() < positions.size()) continue;

        const std::string_view id = positions.of(row, "JOBIDRAW");
        if (patterns::isJobID(id)) {
            // A second row for the same id replaces the first, and the id enters the order list
            // once. The id view survives the move of the row because it points into the output.
            const auto [at, added] = jobRows.insert_or_assign(std::string(id), std::move(row));
            if (added) order.push_back(at->first);
            continue;
        }
        const std::size_t dot = id.find('.');
        // "30.batch" is filed under job "30", even if the job's own row comes later. Steps whose
        // job row never appears are not read again.
        if (dot != std::string_view::npos && dot > 0 && patterns::isJobID(id.substr(0, dot))) {
            stepRows[std::string(id.substr(0, dot))].push_back(std::move(row));
        }
    }

    // Newest first by Submit; jobs whose Submit does not parse come after all
    // others. Ties go to the larger job number, then to the longer and larger
    // id ("35_10" before "35_2"), so the order is one total order whatever
    // order sacct printed the rows in. Each job's key is computed once.
    struct Keyed {
        std::optional<std::time_t> submitted;
        std::int64_t number;
        AccountingJob job;
    };
    std::vector<Keyed> keyed;
    for (const std::string& id : order) {
        const Row& row = jobRows[id];
        const auto submitted = parseSlurmTimestamp(positions.of(row, "SUBMIT"));
        // sacct's -S also returns jobs submitted earlier that still ran in the period. A Submit
        // that does not parse cannot be compared, so such a job is kept.
        if (submitted && *submitted < rangeStart) continue;
        keyed.push_back({submitted, jobs::numericJobID(id), foldJob(positions, id, row, stepRows[id])});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.submitted.has_value() != b.submitted.has_value()) return a.submitted.has_value();
        if (a.submitted && *a.submitted != *b.submitted) return *a.submitted > *b.submitted;
        if (a.number != b.number) return a.number > b.number;
        if (a.job.ID.size() != b.job.ID.size()) return a.job.ID.size() > b.job.ID.size();
        return a.job.ID > b.job.ID;
    });
    std::vector<AccountingJob> jobs;
    jobs.reserve(keyed.size());
    for (Keyed& k : keyed) jobs.push_back(std::move(k.job));
    return jobs;
}

// The advice is worked out here from the record, not stored in it. Unknown figures are written as
// null, so each key is present for every job.
nlohmann::json toJSON(const AccountingJob& j) {
    nlohmann::json advice = nlohmann::json::array();
    for (const EfficiencyHint& hint : efficiencyAdvice(j)) advice.push_back(toJSON(hint));
    return {{"id", j.ID},
            {"arrayJobId", j.ArrayJobID},
            {"arrayTaskId", j.ArrayTaskID},
            {"name", j.Name},
            {"state", j.State},
            {"partition", j.Partition},
            {"submit", j.Submit},
            {"start", j.Start},
            {"end", j.End},
            {"elapsed", j.Elapsed},
            {"elapsedSeconds", j.ElapsedSeconds},
            {"allocCpus", j.AllocCPUs},
            {"nodeList", j.NodeList},
            {"exitCode", j.ExitCode},
            {"reqMem", j.ReqMem},
            {"maxRss", j.MaxRSS},
            {"totalCpu", j.TotalCPU},
            {"totalCpuSeconds", jsonOrNull(j.TotalCPUSeconds)},
            {"allocatedCoreHours", j.AllocatedCoreHours},
            {"actualCpuHours", jsonOrNull(j.ActualCPUHours)},
            {"cpuEfficiency", jsonOrNull(j.CPUEfficiency)},
            {"memoryUsedBytes", jsonOrNull(j.MemoryUsedBytes)},
            {"memoryEfficiency", jsonOrNull(j.MemoryEfficiency)},
            {"timeLimitSeconds", jsonOrNull(j.TimeLimitSeconds)},
            {"advice", advice}};
}

// The availability flags and the message are passed on as the caller set them; the jobs keep their
// order.
nlohmann::json toJSON(const AccountingResult& r) {
    nlohmann::json jobs = nlohmann::json::array();
    for (const AccountingJob& j : r.Jobs) jobs.push_back(toJSON(j));
    return {{"available", r.Available},
            {"message", r.Message},
            {"range", r.Range},
            {"actualCpuAvailable", r.ActualCPUAvailable},
            {"maxRssAvailable", r.MaxRSSAvailable},
            {"jobs", jobs}};
}

}  // namespace veltra::accounting
