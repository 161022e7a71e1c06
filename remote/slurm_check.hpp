// The check a new connection passes before it counts as connected: the Slurm
// commands are there and Slurm is recent enough.
#pragma once

#include <chrono>
#include <string>

#include "common/result.hpp"
#include "remote/command_runner.hpp"

namespace veltra::remote {

// The check's output ("slurm 23.02.7") when it passes. A failing check fails
// with "SSH 已连接，但 Slurm 环境检查失败: " and why; an unreadable or too
// old version with its own message.
Result<std::string> checkSlurm(CommandRunner& commands, std::chrono::milliseconds limit);

}  // namespace veltra::remote
