// Short advice on how a finished job used what it asked for, read from its
// accounting record: CPU efficiency, memory used against the allocation, run
// time against the limit, and the state it ended in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/accounting_jobs.hpp"

namespace veltra::accounting {

// Below this CPU efficiency, in percent, a job on more than one core could
// have asked for fewer cores.
inline constexpr double kLowCPUEfficiencyPercent = 25;
// Below this memory efficiency, in percent, the job could have asked for less memory.
inline constexpr double kLowMemoryPercent = 25;
// A run time below this share of the time limit.
inline constexpr double kShortRunShare = 0.1;
// Slurm samples CPU time and memory every 30 s by default: a shorter job's
// figures say little about what it needs.
inline constexpr std::int64_t kMinimumMeasuredSeconds = 60;
inline constexpr std::size_t kMaximumHints = 3;

struct EfficiencyHint {
    std::string Kind;  // "out_of_memory", "timeout", "failed", "cpu", "memory", "time_limit"
    std::string Text;
};

// At most kMaximumHints, the ones about how the job ended first.
std::vector<EfficiencyHint> efficiencyAdvice(const AccountingJob& job);

// 1536 MiB → "1.5G": binary units, one decimal below 10.
std::string formatMemory(std::int64_t bytes);

nlohmann::json toJSON(const EfficiencyHint& hint);

}  // namespace veltra::accounting
