/*
 * Turns one job's accounting record into short hints in Chinese about what to request next time.
 * efficiencyAdvice runs a fixed list of rules, each of which reads the record and returns one hint
 * or nothing, and collects the results in that order. The rules compare the job's state exactly,
 * so it must be the bare state word. The CPU and memory rules also need a minimum run time,
 * because their figures come from sampling.
 */
#include "accounting/efficiency_advice.hpp"

#include <cmath>
#include <cstdio>

namespace veltra::accounting {
namespace {

std::string percent(double share) {
    if (share > 0 && share < 0.5) return "<1%";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.0f%%", share);
    return buf;
}

// [D-]HH:MM:SS, as Slurm prints limits.
std::string formatDuration(std::int64_t seconds) {
    // 172800 seconds give "2-00:00:00" and 600 give "00:10:00"; the day part is left out when it
    // is zero.
    char buf[40];
    const std::int64_t days = seconds / 86400, rest = seconds % 86400;
    if (days > 0) {
        std::snprintf(buf, sizeof buf, "%lld-%02lld:%02lld:%02lld", static_cast<long long>(days),
                      static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                      static_cast<long long>(rest % 60));
    } else {
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(rest / 3600),
                      static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    }
    return buf;
}

// "2:0" → exit status 2, signal 0.
std::pair<std::string, std::string> exitParts(const std::string& exitCode) {
    const std::size_t colon = exitCode.find(':');
    // A code without a colon is taken as a plain exit status with no signal.
    if (colon == std::string::npos) return {exitCode, "0"};
    return {exitCode.substr(0, colon), exitCode.substr(colon + 1)};
}

std::optional<EfficiencyHint> endingHint(const AccountingJob& job) {
    const auto& peak = job.MemoryUsedBytes;
    if (job.State == "OUT_OF_MEMORY") {
        // The measured peak is preferred; a job that died before a sample has none, so the
        // requested amount is shown.
        const std::string figure = peak ? "峰值 " + formatMemory(*peak)
                                        : "申请 " + (job.ReqMem.empty() ? std::string("的内存") : job.ReqMem);
        return EfficiencyHint{"out_of_memory", "内存不足：" + figure + "，可提高 --mem"};
    }
    if (job.State == "TIMEOUT") {
        // Falls back to the elapsed time when the record has no limit.
        const std::string limit = job.TimeLimitSeconds ? formatDuration(*job.TimeLimitSeconds) : job.Elapsed;
        return EfficiencyHint{"timeout", "运行超出时间限制 " + limit + "：可提高 --time，或让作业分段保存进度"};
    }
    if (job.State == "FAILED") {
        const auto [status, signal] = exitParts(job.ExitCode);
        // The signal goes first because a killed job may show status 0: "0:9" reports signal 9.
        if (signal != "0" && !signal.empty()) {
            return EfficiencyHint{"failed", "作业被信号 " + signal + " 终止：请查看错误输出"};
        }
        return EfficiencyHint{"failed", "作业失败，退出码 " + (status.empty() ? "未知" : status) + "：请查看错误输出"};
    }
    return std::nullopt;
}

bool measuredLongEnough(const AccountingJob& job) { return job.ElapsedSeconds >= kMinimumMeasuredSeconds; }

std::optional<EfficiencyHint> cpuHint(const AccountingJob& job) {
    // A job on one core cannot ask for fewer, and a missing figure is not treated as low.
    if (job.AllocCPUs <= 1 || !job.CPUEfficiency || !measuredLongEnough(job)) return std::nullopt;
    if (*job.CPUEfficiency >= kLowCPUEfficiencyPercent) return std::nullopt;
    return EfficiencyHint{"cpu", "CPU 利用率 " + percent(*job.CPUEfficiency) + "：可减少核心数"};
}

std::optional<EfficiencyHint> memoryHint(const AccountingJob& job) {
    // An out-of-memory job is told by endingHint to raise --mem; advice to lower it would
    // contradict that.
    if (job.State == "OUT_OF_MEMORY" || !measuredLongEnough(job)) return std::nullopt;
    // A peak of zero is taken as no usable figure, not as a job that needs no memory.
    if (!job.MemoryEfficiency || !job.MemoryUsedBytes || !job.AllocatedMemoryBytes || *job.MemoryUsedBytes <= 0) {
        return std::nullopt;
    }
    if (*job.MemoryEfficiency >= kLowMemoryPercent) return std::nullopt;
    return EfficiencyHint{"memory", "内存峰值 " + formatMemory(*job.MemoryUsedBytes) + "，仅为申请 " +
                                        formatMemory(*job.AllocatedMemoryBytes) + " 的 " +
                                        percent(*job.MemoryEfficiency) + "：可减少 --mem"};
}

std::optional<EfficiencyHint> timeLimitHint(const AccountingJob& job) {
    // Only a job that finished on its own shows how long it needs.
    if (job.State != "COMPLETED" || !job.TimeLimitSeconds || *job.TimeLimitSeconds <= 0) return std::nullopt;
    // The check above excludes a zero limit, so the division is defined. Run time is not sampled,
    // so short jobs count too: 600 s of a two-day limit is 0.35%.
    const double share = static_cast<double>(job.ElapsedSeconds) / static_cast<double>(*job.TimeLimitSeconds);
    if (share >= kShortRunShare) return std::nullopt;
    return EfficiencyHint{"time_limit", "运行 " + formatDuration(job.ElapsedSeconds) + "，仅为时间上限 " +
                                            formatDuration(*job.TimeLimitSeconds) + " 的 " + percent(share * 100) +
                                            "：缩短时间限制可更快排队"};
}

}  // namespace

std::string formatMemory(std::int64_t bytes) {
    static const char* const kUnits[] = {"K", "M", "G", "T"};
    if (bytes < 1024) return std::to_string(bytes) + "B";
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Stops at T, so larger amounts stay in T with a growing number.
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char buf[32];
    // Shows a decimal only where it says something: 1.5 prints as "1.5", while 1.999 is within
    // 0.05 of a whole number and prints as "2", not "2.0".
    if (value < 10 && std::fabs(value - std::round(value)) >= 0.05) {
        std::snprintf(buf, sizeof buf, "%.1f%s", value, kUnits[unit]);
    } else {
        std::snprintf(buf, sizeof buf, "%.0f%s", value, kUnits[unit]);
    }
    return buf;
}

std::vector<EfficiencyHint> efficiencyAdvice(const AccountingJob& job) {
    std::vector<EfficiencyHint> hints;
    // List order is priority order. The rules must share one signature, or the list has no common
    // type to deduce.
    for (auto rule : {endingHint, cpuHint, memoryHint, timeLimitHint}) {
        if (hints.size() == kMaximumHints) break;
        if (auto hint = rule(job)) hints.push_back(std::move(*hint));
    }
    return hints;
}

nlohmann::json toJSON(const EfficiencyHint& hint) { return {{"kind", hint.Kind}, {"text", hint.Text}}; }

}  // namespace veltra::accounting
