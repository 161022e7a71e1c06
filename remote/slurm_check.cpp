/*
 * Runs the check command, parses its output and compares the version with the minimum; the first
 * failing step gives the error, and only the command's own failure gets the prefix.
 */
#include "remote/slurm_check.hpp"

#include "remote/slurm_version.hpp"

namespace veltra::remote {

Result<std::string> checkSlurm(CommandRunner& commands, std::chrono::milliseconds limit) {
    auto check = commands.Run(kSlurmCheckCommand, limit);
    if (!check) return Error::wrap("SSH 已连接，但 Slurm 环境检查失败: ", check.error());
    auto version = parseSlurmVersion(*check);
    if (!version) return version.error();
    if (Status supported = checkMinimumSlurm(*version); !supported) return supported.error();
    return check;
}

}  // namespace veltra::remote
