// The remote side of the core-hour quota: the Slurm cluster name and the
// core hours measured with sacct.
#pragma once

#include <chrono>
#include <string>

#include "accounting/core_hour_usage.hpp"
#include "common/result.hpp"
#include "remote/command_runner.hpp"

namespace veltra::accounting {

// The ClusterName of `scontrol show config`; a failing command's error as it is.
Result<std::string> readSlurmClusterName(remote::CommandRunner& commands, std::chrono::milliseconds commandLimit);

// The user's job allocations since the statistics start. Fails with
// "当前集群未启用 sacct" only when `command -v sacct` itself says so; a
// time-out or a lost connection fails with its own error.
Result<CoreHourUsage> queryCoreHourUsage(remote::CommandRunner& commands, std::chrono::milliseconds commandLimit);

}  // namespace veltra::accounting
