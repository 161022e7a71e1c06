// The Slurm check run on every new connection and the version it reports.
#pragma once

#include <string_view>

#include "common/result.hpp"

namespace veltra::remote {

// Stops at the first missing Slurm command with "缺少 Slurm 命令: <name>" and
// status 127; otherwise prints Slurm's version.
inline constexpr std::string_view kSlurmCheckCommand =
    "for command_name in squeue sinfo scontrol sbatch scancel; do command -v \"$command_name\" >/dev/null 2>&1 || "
    "{ printf '缺少 Slurm 命令: %s\\n' \"$command_name\"; exit 127; }; done; LC_ALL=C squeue -V";

struct SlurmVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    bool operator==(const SlurmVersion&) const = default;
};

// The first "slurm X.Y[.Z]" (or Debian's "slurm-wlm X.Y[.Z]") in the text, or
// "无法识别 Slurm 版本: <trimmed text>".
Result<SlurmVersion> parseSlurmVersion(std::string_view text);

// Fails for versions before 19.05 with the minimum-version message.
Status checkMinimumSlurm(const SlurmVersion& version);

}  // namespace veltra::remote
