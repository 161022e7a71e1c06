#include "jobs/job_queries.hpp"

#include "jobs/job_control.hpp"

namespace veltra::jobs {

Result<std::vector<Job>> listJobs(remote::CommandRunner& commands, std::string_view historyStart,
                                  std::chrono::milliseconds limit) {
    auto queue = commands.Run(kQueueCommand, limit);
    if (!queue) return Error::wrap("获取作业队列失败: ", queue.error());
    std::vector<Job> history;
    if (!historyStart.empty()) {
        if (auto output = commands.Run(historyJobsCommand(historyStart), limit)) history = parseJobs(*output);
    }
    return mergeJobLists(parseJobs(*queue), history);
}

Result<JobDetail> readJobDetail(remote::CommandRunner& commands, std::string_view jobID,
                                std::chrono::milliseconds limit) {
    auto output = commands.Run(jobDetailCommand(jobID), limit);
    if (!output) return Error::wrap("获取作业详情失败: ", output.error());
    return parseScontrolJob(*output);
}

Status cancelJob(remote::CommandRunner& commands, std::string_view jobID, std::chrono::milliseconds limit) {
    auto output = commands.Run(cancelJobCommand(jobID), limit);
    if (!output) return Error::wrap("取消作业失败: ", output.error());
    return {};
}

ClusterResources readClusterResources(remote::CommandRunner& commands, std::chrono::milliseconds limit) {
    auto output = commands.Run(kSinfoCommand, limit);
    if (!output) return ClusterResources{false, "sinfo 资源信息暂不可用: " + output.error().message(), {}};
    return ClusterResources{true, "", parseSinfoResources(*output)};
}

}  // namespace veltra::jobs
