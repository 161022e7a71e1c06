/*
 * Builds the sacct command, parses what sacct and scontrol print, and turns a measurement or its
 * failure into a cache entry. Usage is gathered in a map keyed by job ID and summed only after the
 * last line, which is what keeps repeated jobs from counting twice. Bad lines are counted and
 * skipped, so one of them never fails the whole measurement.
 */
#include "accounting/core_hour_usage.hpp"

#include <cmath>
#include <map>

#include "accounting/core_hour_ledger.hpp"
#include "accounting/slurm_values.hpp"
#include "common/ascii_text.hpp"
#include "common/patterns.hpp"
#include "common/shell_quote.hpp"
#include "common/utf8.hpp"

namespace veltra::accounting {
namespace {

constexpr std::size_t kMaxClusterNameBytes = 128;

std::optional<double> nonNegative(std::string_view text) {
    const auto value = parseFloat(utf8::trimSpace(text));
    if (!value || *value < 0) return std::nullopt;
    return value;
}

}  // namespace

Result<std::string> parseSlurmClusterName(std::string_view output) {
    // Without a newline find gives npos and substr takes the whole output.
    const std::string name = utf8::trimSpace(output.substr(0, output.find('\n')));
    if (name.empty()) return Error("scontrol 未返回 ClusterName");
    // The explicit length of 4 keeps the leading NUL in the set; without it the view would be
    // empty.
    if (name.size() > kMaxClusterNameBytes || name.find_first_of(std::string_view("\0\r\n|", 4)) != std::string::npos) {
        return Error("ClusterName 格式无效");
    }
    return name;
}

std::string coreHourUsageCommand() {
    // $USER stays in double quotes so that the remote shell expands it. The parser depends on the
    // order of the three fields and on the "|" that -P puts between them.
    return "LC_ALL=C sacct -X -S " + quoteShellWord(kStatisticsStart) +
           " -E now -u \"$USER\" -n -P -o JobIDRaw,ElapsedRaw,AllocCPUS";
}

CoreHourUsage parseCoreHourUsage(std::string_view output) {
    CoreHourUsage usage;
    std::map<std::string, double> hoursByJob;
    for (std::string_view line : splitAt(output, '\n')) {
        const std::string trimmed = utf8::trimSpace(line);
        const auto values = splitAt(trimmed, '|');
        if (values.size() < 3) {
            if (!trimmed.empty()) ++usage.MalformedLines;
            continue;
        }
        // Headers and job steps such as 10.batch are expected output, so they are passed over
        // without counting as malformed.
        if (!patterns::isJobID(utf8::trimSpace(values[0]))) continue;
        const auto elapsed = nonNegative(values[1]), cpus = nonNegative(values[2]);
        if (!elapsed || !cpus) {
            ++usage.MalformedLines;
            continue;
        }
        // More than any ledger can hold is no job's allocation, and keeps the sum finite.
        const double hours = *elapsed * *cpus / 3600;
        // Written as a negation so that NaN is refused too, since every comparison with NaN is
        // false. For scale, 3600 seconds on 4 CPUs are 4 hours.
        if (!(hours <= kMaxCoreHours)) {
            ++usage.MalformedLines;
            continue;
        }
        // Assigning replaces an earlier line of the same job; a later malformed line leaves the
        // earlier hours in place.
        hoursByJob[utf8::trimSpace(values[0])] = hours;
    }
    usage.CountedJobs = static_cast<std::int64_t>(hoursByJob.size());
    for (const auto& [id, hours] : hoursByJob) usage.CoreHours += hours;
    return usage;
}

coreHourUsageCacheEntry measuredUsageEntry(std::string clusterName, const Result<CoreHourUsage>& usage,
                                           std::chrono::system_clock::time_point now) {
    coreHourUsageCacheEntry entry;
    entry.ClusterName = std::move(clusterName);
    entry.CalculatedAt = now;
    if (!usage) {
        // A failure also yields an entry with its time, while Available and the figures keep their
        // defaults.
        entry.Message = "无法统计自 2020-01-01 起的作业核时: " + usage.error().message();
        return entry;
    }
    entry.Available = true;
    entry.CoreHours = usage->CoreHours;
    entry.CountedJobs = usage->CountedJobs;
    entry.Message = "统计依赖集群自 2020-01-01 起实际保留的 sacct 记录。";
    if (usage->MalformedLines > 0) {
        entry.Message += " 有 " + std::to_string(usage->MalformedLines) + " 条记账记录格式异常，已跳过。";
    }
    return entry;
}

}  // namespace veltra::accounting
