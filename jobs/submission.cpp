/*
 * Takes a job request from JSON to the command that submits it. The steps build on each other:
 * parsing fills the request, validation trims and checks it, buildJobScript writes the script, and
 * submissionShellCommand stores and submits that script. The script builder checks nothing itself
 * and writes most values as they are, so it must get the request that validation returned.
 * Environment and Command go into the script verbatim.
 */
#include "jobs/submission.hpp"

#include <vector>

#include "common/ascii_text.hpp"
#include "common/json_args.hpp"
#include "common/patterns.hpp"
#include "common/shell_quote.hpp"
#include "common/utf8.hpp"

namespace veltra::jobs {
namespace {

// sbatch expands "%" patterns in --output and --error: the directory part
// must reach it literally, so each "%" of it is doubled.
std::string escapeFilenamePattern(std::string_view directory) {
    std::string out;
    for (const char c : directory) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// The job name and %j are added after the directory was escaped, so %j still expands to the job
// ID. Job "run" in "/d" gives --output="/d/run.%j.out"; without a directory the name stands alone.
std::string logFileDirective(const SubmitJobRequest& r, std::string_view flag, std::string_view suffix) {
    const std::string name = r.JobName + ".%j" + std::string(suffix);
    if (r.WorkDir.empty()) return "#SBATCH --" + std::string(flag) + "=" + name + "\n";
    return "#SBATCH --" + std::string(flag) + "=" + slurmDirectiveQuote(escapeFilenamePattern(r.WorkDir) + "/" + name) +
           "\n";
}

bool hasNonSpace(std::string_view text) { return !utf8::trimSpace(text).empty(); }

constexpr std::string_view kRule = "##############################################\n";

}  // namespace

Result<SubmitJobRequest> parseSubmitJobRequest(const nlohmann::json& j) {
    SubmitJobRequest r;
    using jsonArgs::member;
    // The braces read every member, in order, before the loop starts; the error returned is the
    // first in this list.
    for (Status s :
         {member(j, "clusterId", r.ClusterID), member(j, "jobName", r.JobName), member(j, "partition", r.Partition),
          member(j, "timeLimit", r.TimeLimit), member(j, "nodes", r.Nodes), member(j, "tasksPerNode", r.TasksPerNode),
          member(j, "tasks", r.Tasks), member(j, "cpusPerTask", r.CPUsPerTask), member(j, "memory", r.Memory),
          member(j, "workDir", r.WorkDir), member(j, "environment", r.Environment), member(j, "command", r.Command),
          member(j, "array", r.Array), member(j, "dependency", r.Dependency)}) {
        if (!s) return s.error();
    }
    return r;
}

Validated validateAndNormalizeSubmission(SubmitJobRequest r) {
    // Trimming comes before the checks, so they judge the same text that later reaches the script.
    // WorkDir, Environment and Command are left untrimmed.
    r.JobName = utf8::trimSpace(r.JobName);
    r.Partition = utf8::trimSpace(r.Partition);
    r.TimeLimit = utf8::trimSpace(r.TimeLimit);
    // Upper-cased before its pattern is tested, so "4g" is checked and written as "4G".
    r.Memory = asciiUpper(utf8::trimSpace(r.Memory));
    r.Array = utf8::trimSpace(r.Array);
    r.Dependency = utf8::trimSpace(r.Dependency);

    // Captures the request by reference, so a failure returns the fields as normalised above.
    auto fail = [&r](const char* message) { return Validated{r, Error(message, ErrorKind::InvalidArgument)}; };
    if (!RE2::PartialMatch(r.JobName, patterns::jobName())) {
        return fail("作业名称只能包含字母、数字、点、下划线和短横线，最长 64 字符");
    }
    if (r.Partition.empty()) return fail("必须选择一个正确的队列分区");
    if (!RE2::PartialMatch(r.Partition, patterns::partition())) return fail("分区名称格式无效");
    if (!r.TimeLimit.empty() && !isValidSlurmTimeLimit(r.TimeLimit)) {
        return fail("运行时间格式无效，例如 01:00:00 或 2-00:00:00");
    }
    if (r.Nodes < 1 || r.Nodes > 10000) return fail("节点数量必须在 1 到 10000 之间");
    if (r.TasksPerNode < 1 || r.TasksPerNode > 4096) return fail("每节点任务数必须在 1 到 4096 之间");
    // Must follow the two range checks: they hold the product to 10000 × 4096 = 40960000, which
    // cannot overflow.
    if (r.Tasks < 1 || r.Tasks > r.Nodes * r.TasksPerNode) {
        return fail("总任务数必须大于 0，且不能超过节点数 × 每节点任务数");
    }
    if (r.CPUsPerTask < 1 || r.CPUsPerTask > 1024) return fail("每任务线程数必须在 1 到 1024 之间");
    if (!r.Memory.empty() && !RE2::PartialMatch(r.Memory, patterns::memory())) {
        return fail("内存格式无效，例如 4G 或 1024M");
    }
    // The explicit length 3 is needed because the literal begins with a NUL, which would otherwise
    // end it at once. A line break in the path would split its #SBATCH line.
    if (r.WorkDir.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
        return fail("工作目录包含不支持的字符");
    }
    if (!hasNonSpace(r.Command)) return fail("请输入运行命令");
    if (!r.Array.empty() && !RE2::FullMatch(r.Array, patterns::jobArray())) {
        return fail("作业数组格式无效，例如 1-100%10、1,3,5-7 或 0-15:4");
    }
    if (!r.Dependency.empty() && !RE2::FullMatch(r.Dependency, patterns::jobDependency())) {
        return fail("作业依赖格式无效，例如 afterok:123:456、afterany:123_4 或 singleton");
    }
    return Validated{r, {}};
}

std::optional<std::int64_t> parseNonNegativeInt(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. After 922337203685477580 a
        // final 7 is accepted, giving INT64_MAX, and an 8 is refused.
        if (value > (INT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool isValidSlurmTimeLimit(std::string_view text) {
    if (text.empty()) return false;
    const auto dayParts = splitAt(text, '-');
    if (dayParts.size() > 2) return false;
    const bool hasDays = dayParts.size() == 2;
    if (hasDays && !parseNonNegativeInt(dayParts[0])) return false;
    const auto clock = splitAt(dayParts.back(), ':');
    if (clock.size() > 3) return false;
    std::vector<std::int64_t> numbers;
    for (const std::string_view piece : clock) {
        const auto n = parseNonNegativeInt(piece);
        if (!n) return false;
        numbers.push_back(*n);
    }
    // After a day part the first number is hours and must stay below 24. Without days the leading
    // number has no such bound, so "24:00:00" passes and "2-24:00:00" does not.
    if (hasDays && !numbers.empty() && numbers[0] > 23) return false;
    // With two or more numbers the last is a lower unit: "90" passes as minutes, but "1:60" fails.
    // The next line does the same for the middle of three.
    if (numbers.size() >= 2 && numbers.back() > 59) return false;
    if (numbers.size() == 3 && numbers[1] > 59) return false;
    return true;
}

std::string slurmDirectiveQuote(std::string_view value) {
    std::string out = "\"";
    // Goes over the input once, so the added backslashes are not escaped again: a"b becomes
    // "a\"b".
    for (const char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string buildJobScript(const SubmitJobRequest& r) {
    // The interpreter line has to be first, and all directives must come before the first command,
    // because sbatch stops looking for them there.
    std::string s = "#!/bin/bash\n";
    s += "#SBATCH --nodes=" + std::to_string(r.Nodes) + "\n";
    s += "#SBATCH --ntasks-per-node=" + std::to_string(r.TasksPerNode) + "\n";
    s += "#SBATCH --ntasks=" + std::to_string(r.Tasks) + "\n";
    s += "#SBATCH --cpus-per-task=" + std::to_string(r.CPUsPerTask) + "\n";
    s += "#SBATCH --partition=" + r.Partition + "\n";
    s += "#SBATCH --job-name=" + r.JobName + "\n";
    // An empty optional field writes no directive, which leaves the choice to the cluster's
    // defaults.
    if (!r.TimeLimit.empty()) s += "#SBATCH --time=" + r.TimeLimit + "\n";
    if (!r.Memory.empty()) s += "#SBATCH --mem=" + r.Memory + "\n";
    if (!r.Array.empty()) s += "#SBATCH --array=" + r.Array + "\n";
    if (!r.Dependency.empty()) s += "#SBATCH --dependency=" + r.Dependency + "\n";
    if (!r.WorkDir.empty()) s += "#SBATCH --chdir=" + slurmDirectiveQuote(r.WorkDir) + "\n";
    s += logFileDirective(r, "output", ".out");
    s += logFileDirective(r, "error", ".err");
    s += "\n";
    s += kRule;
    s += "#          Software Environment              #\n";
    s += kRule;
    // Lets a pipeline such as "solver | tee log" report the solver's failure instead of tee's
    // success. It comes before the environment text, so that text can still change it.
    s += "set -o pipefail\n";
    if (hasNonSpace(r.Environment)) s += r.Environment + "\n";
    s += "\n";
    s += kRule;
    s += "#               Run job                      #\n";
    s += kRule;
    s += r.Command + "\n";
    return s;
}

// scriptPath must name job.sh inside jobDir, because sbatch gets the bare name after the cd.
// scriptBytes must be the exact size sent on standard input, or the count check removes the script
// and exits with 1. The outer braces limit the cleanup to a failed write or count; a failing mkdir
// just ends the chain. The umask keeps a new directory and script to their owner.
std::string submissionShellCommand(std::string_view jobDir, std::string_view scriptPath, std::size_t scriptBytes) {
    const std::string dir = quoteShellWord(jobDir);
    const std::string script = quoteShellWord(scriptPath);
    // A script cut short (the connection dropped while it was written) is
    // removed by the remote shell itself: nobody is left to do it.
    return "umask 077 && mkdir -p " + dir + " && { cat > " + script + " && test \"$(wc -c < " + script + ")\" -eq " +
           std::to_string(scriptBytes) + " || { rm -f " + script + "; exit 1; }; } && cd " + dir +
           " && LC_ALL=C sbatch --parsable job.sh";
}

}  // namespace veltra::jobs
