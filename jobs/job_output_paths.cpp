/*
 * Finds a job's output paths by asking the cluster and parsing the text it prints. locateJobOutput
 * drives the rest: it runs scontrol, parses the first record, asks for the node's host name if a
 * path needs it, and expands the patterns. When scontrol exits with an error it turns to sacct and
 * builds the default name from the working directory. The parsers and command builders keep no
 * state, and only locateJobOutput talks to the cluster.
 */
#include "jobs/job_output_paths.hpp"

#include <cctype>

#include "common/posix_path.hpp"
#include "common/shell_quote.hpp"
#include "jobs/job_list.hpp"
#include "jobs/pipe_fields.hpp"

namespace veltra::jobs {
namespace {

// Slurm's NO_VAL, which slurmstepd prints for %a of a job that is no array task.
constexpr std::string_view kNoArrayTask = "4294967294";

// The rest of the line on which `key` followed by "=" begins (after its indent).
std::string lineValue(std::string_view record, std::string_view key) {
    std::size_t start = 0;
    while (start < record.size()) {
        std::size_t end = record.find('\n', start);
        if (end == std::string_view::npos) end = record.size();
        std::string_view line = record.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent != std::string_view::npos) {
            line.remove_prefix(indent);
            // The name must start the line and be followed directly by "=", so "XStdOut=" does not
            // match "StdOut". The size test comes first because it keeps the index within the
            // line.
            if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
                return std::string(line.substr(key.size() + 1));
            }
        }
        start = end + 1;
    }
    return "";
}

// Pads on the left only and never shortens: "7" with width 3 gives "007", while "1817" with width
// 3 stays "1817".
std::string zeroPadded(std::string value, std::size_t width) {
    if (value.size() < width) value.insert(0, width - value.size(), '0');
    return value;
}

// An empty path stays empty rather than becoming the directory, because an empty Stdout later
// means that the job has no output file.
std::string absoluteIn(std::string_view dir, std::string path) {
    if (path.empty() || posixPath::isAbsolute(path) || dir.empty()) return path;
    return posixPath::join(dir, path);
}

}  // namespace

std::string jobOutputRecordCommand(std::string_view jobID) {
    return "LC_ALL=C scontrol show job " + quoteShellWord(jobID);
}

JobOutputRecord parseJobOutputRecord(std::string_view output) {
    // Records of array tasks and heterogeneous components are separated by a blank line.
    const std::size_t text = output.find_first_not_of(" \t\r\n");
    // Leading blank lines go first; otherwise the cut at the first blank line could yield an empty
    // record.
    output = text == std::string_view::npos ? std::string_view() : output.substr(text);
    std::string_view record = output.substr(0, output.find("\n\n"));
    JobOutputRecord job;
    job.JobID = findScontrolValue(record, "JobId");
    job.ArrayJobID = findScontrolValue(record, "ArrayJobId");
    job.ArrayTaskID = findScontrolValue(record, "ArrayTaskId");
    const std::string user = findScontrolValue(record, "UserId");
    // UserId reads like "veltra1(1001)", and only the part before the parenthesis is wanted for
    // %u. Without a parenthesis the whole value is kept.
    job.UserName = user.substr(0, user.find('('));
    // The job's name ends the line it stands on, blanks and all.
    const std::size_t name = record.find(" JobName=");
    if (name != std::string_view::npos) {
        // 9 is the length of " JobName=", its leading blank included.
        const std::string_view rest = record.substr(name + 9);
        job.JobName = std::string(rest.substr(0, rest.find('\n')));
    }
    job.BatchHost = findScontrolValue(record, "BatchHost");
    // WorkDir has to be read before the two paths, which are resolved against it.
    job.WorkDir = lineValue(record, "WorkDir");
    job.Stdout = absoluteIn(job.WorkDir, lineValue(record, "StdOut"));
    job.Stderr = absoluteIn(job.WorkDir, lineValue(record, "StdErr"));
    if (job.Stderr.empty()) job.Stderr = job.Stdout;
    return job;
}

std::string nodeHostCommand(std::string_view nodeName) {
    return "LC_ALL=C scontrol show node -o " + quoteShellWord(nodeName);
}

std::string expandOutputPattern(std::string_view path, const JobOutputRecord& job, std::string_view nodeHost) {
    std::string out;
    // One backslash anywhere turns off expansion for the whole path: "lit\eral-%j" becomes
    // "literal-%j".
    if (path.find('\\') != std::string_view::npos) {
        for (char c : path) {
            if (c != '\\') out += c;
        }
        return out;
    }
    const bool arrayTask = !job.ArrayTaskID.empty();
    for (std::size_t i = 0; i < path.size(); ++i) {
        // A percent sign at the very end starts no pattern and is copied as it is.
        if (path[i] != '%' || i + 1 == path.size()) {
            out += path[i];
            continue;
        }
        std::size_t at = i + 1;
        while (at < path.size() && std::isdigit(static_cast<unsigned char>(path[at]))) ++at;
        // The digits ran to the end with no letter after them, so "%5" is kept as text.
        if (at == path.size()) {
            out += path.substr(i);
            break;
        }
        // For "%3a" the digits between the sign and the letter give 3; with no digits the width is
        // 0, which pads nothing.
        const std::size_t width = at > i + 1 ? std::stoul(std::string(path.substr(i + 1, at - i - 1))) : 0;
        switch (path[at]) {
            // Only a bare "%%" shrinks to one sign; with a width, as in "%5%", the text is kept
            // whole.
            case '%': out += at == i + 1 ? "%" : std::string(path.substr(i, at - i + 1)); break;
            // Outside an array %A is the job's own ID, as ArrayJobID is empty then.
            case 'A': out += zeroPadded(arrayTask ? job.ArrayJobID : job.JobID, width); break;
            case 'a': out += zeroPadded(arrayTask ? job.ArrayTaskID : std::string(kNoArrayTask), width); break;
            case 'j': out += zeroPadded(job.JobID, width); break;
            case 'J': out += zeroPadded(job.JobID, width) + ".batch"; break;
            case 'n':
            case 't': out += zeroPadded("0", width); break;
            case 's': out += "batch"; break;
            case 'N': out += nodeHost; break;
            case 'u': out += job.UserName; break;
            case 'x': out += job.JobName; break;
            default: out += path.substr(i, at - i + 1); break;
        }
        // Moves to the pattern's letter; the loop's own step then passes it.
        i = at;
    }
    return out;
}

bool namesNodeHost(std::string_view path) {
    // Two different host names give two different paths exactly when %N is filled in.
    const JobOutputRecord none;
    return expandOutputPattern(path, none, "a") != expandOutputPattern(path, none, "b");
}

std::string finishedJobCommand(std::string_view jobID) {
    // parseFinishedJob reads these fields by position, so their order must not change. WorkDir
    // stands last because a directory name may itself contain a bar.
    return "LC_ALL=C sacct -X -n -P -j " + quoteShellWord(jobID) + " -o JobIDRaw,JobID,WorkDir";
}

std::optional<FinishedJob> parseFinishedJob(std::string_view output, std::string_view jobID) {
    std::optional<FinishedJob> byID, byRawID;
    forEachPipeRecord(output, 3, [&](const std::vector<std::string>& f) {
        if (!byID && f[1] == jobID) byID = FinishedJob{f[1], f[2]};
        if (!byRawID && f[0] == jobID) byRawID = FinishedJob{f[1], f[2]};
    });
    // A JobID match wins wherever it stands in the output, so all records are read before
    // choosing. The raw ID is the fallback: "1818" matches no JobID among "1818_1" and "1818_2"
    // but finds the task whose raw ID it is.
    return byID ? byID : byRawID;
}

std::string defaultOutputPath(const FinishedJob& job) {
    // A heterogeneous job's components write to the file of the job as a whole.
    const std::string id = job.JobID.substr(0, job.JobID.find('+'));
    return posixPath::join(job.WorkDir, "slurm-" + id + ".out");
}

// At most two commands run, one after the other, and each gets the full limit, so the call can
// take about twice that long.
Result<JobOutputLocation> locateJobOutput(remote::CommandRunner& commands, std::string_view jobID,
                                          std::chrono::milliseconds limit) {
    const std::string unknown = "Slurm 中已查不到该作业，无法确定日志文件路径。";
    auto record = commands.Run(jobOutputRecordCommand(jobID), limit);
    if (record) {
        const JobOutputRecord job = parseJobOutputRecord(*record);
        if (job.Stdout.empty())
            return JobOutputLocation{"", "", "该作业没有输出文件（例如交互式作业），无法读取日志。"};
        std::string host = job.BatchHost;
        // The node is queried only when a path contains %N, which saves a round trip. If that
        // query fails or names no host, the node's Slurm name is used instead.
        if (!host.empty() && (namesNodeHost(job.Stdout) || namesNodeHost(job.Stderr))) {
            // %N is the node's host name, which may differ from its Slurm name.
            if (auto node = commands.Run(nodeHostCommand(job.BatchHost), limit)) {
                if (std::string named = findScontrolValue(*node, "NodeHostName"); !named.empty()) host = named;
            }
        }
        return JobOutputLocation{expandOutputPattern(job.Stdout, job, host), expandOutputPattern(job.Stderr, job, host),
                                 ""};
    }
    // scontrol refuses a job the controller no longer holds; anything else says nothing about the job.
    if (!record.error().is(ErrorKind::NonZeroExit)) return Error::wrap("定位作业日志失败: ", record.error());
    auto finished = commands.Run(finishedJobCommand(jobID), limit);
    // A non-zero exit, for example with accounting switched off, means sacct cannot tell, so the
    // job counts as unknown. Other failures are passed on as errors.
    if (!finished) {
        if (!finished.error().is(ErrorKind::NonZeroExit)) return Error::wrap("定位作业日志失败: ", finished.error());
        return JobOutputLocation{"", "", unknown};
    }
    const auto job = parseFinishedJob(*finished, jobID);
    if (!job || job->WorkDir.empty()) return JobOutputLocation{"", "", unknown};
    const std::string path = defaultOutputPath(*job);
    // sacct was asked only for the directory, so both streams get the default name, the one file
    // Slurm writes them to by default.
    return JobOutputLocation{path, path, ""};
}

}  // namespace veltra::jobs
