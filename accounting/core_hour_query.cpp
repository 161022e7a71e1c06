#include "accounting/core_hour_query.hpp"

namespace veltra::accounting {

Result<std::string> readSlurmClusterName(remote::RemoteConnection& connection, std::chrono::milliseconds limit) {
    auto output = connection.Run(kSlurmClusterNameCommand, limit);
    if (!output) return output.error();
    return parseSlurmClusterName(*output);
}

Result<CoreHourUsage> queryCoreHourUsage(remote::RemoteConnection& connection, std::chrono::milliseconds limit) {
    if (Result<std::string> found = connection.Run("command -v sacct >/dev/null 2>&1", limit); !found) {
        if (found.error().is(ErrorKind::NonZeroExit)) return Error("当前集群未启用 sacct");
        return found.error();
    }
    auto output = connection.Run(coreHourUsageCommand(), limit);
    if (!output) return output.error();
    return parseCoreHourUsage(*output);
}

}  // namespace veltra::accounting
