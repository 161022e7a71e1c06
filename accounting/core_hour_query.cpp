/*
 * Runs the Slurm commands through the caller's CommandRunner and hands their output to the
 * parsers. Each command gets the full limit, so a usage query, which runs two, can wait twice as
 * long.
 */
#include "accounting/core_hour_query.hpp"

#include "accounting/accounting_jobs.hpp"

namespace veltra::accounting {

Result<std::string> readSlurmClusterName(remote::CommandRunner& commands, std::chrono::milliseconds limit) {
    auto output = commands.Run(kSlurmClusterNameCommand, limit);
    if (!output) return output.error();
    return parseSlurmClusterName(*output);
}

Result<CoreHourUsage> queryCoreHourUsage(remote::CommandRunner& commands, std::chrono::milliseconds limit) {
    if (Result<std::string> found = commands.Run(kSacctPresentCommand, limit); !found) {
        // Past this check, sacct's own non-zero exit keeps its error text.
        if (found.error().is(ErrorKind::NonZeroExit)) return Error("当前集群未启用 sacct");
        return found.error();
    }
    auto output = commands.Run(coreHourUsageCommand(), limit);
    if (!output) return output.error();
    return parseCoreHourUsage(*output);
}

}  // namespace veltra::accounting
