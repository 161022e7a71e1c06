#include "jobs/job_queries.hpp"

#include <future>

#include "jobs/job_control.hpp"

namespace veltra::jobs {

Result<std::vector<Job>> listJobs(remote::CommandRunner& commands, std::string_view historyStart,
                                  std::chrono::milliseconds limit) {
    auto readQueue = [&commands, limit] { return commands.Run(kQueueCommand, limit); };
    if (historyStart.empty()) {
        auto queue = readQueue();
        if (!queue) return Error::wrap("获取作业队列失败: ", queue.error());
        return mergeJobLists(parseJobs(*queue), {});
    }
    // The queue runs beside the history, each on a channel of its own and
    // within its own limit. The history, the slower of the two as a rule,
    // asks for its channel first: a connection opens its channels one after
    // the other.
    auto queued = std::async(std::launch::async, readQueue);
    std::vector<Job> history;
    if (auto output = commands.Run(historyJobsCommand(historyStart), limit)) history = parseJobs(*output);
    auto queue = queued.get();
    if (!queue) return Error::wrap("获取作业队列失败: ", queue.error());
    return mergeJobLists(parseJobs(*queue), history);
}

Result<JobDetail> readJobDetail(remote::CommandRunner& commands, std::string_view jobID,
                                std::chrono::milliseconds limit) {
    auto output = commands.Run(jobDetailCommand(jobID), limit);
    if (!output) return Error::wrap("获取作业详情失败: ", output.error());
    return parseScontrolJob(*output);
}

namespace {

// A command that acts on the job and prints nothing on success.
Status actOnJob(remote::CommandRunner& commands, const std::string& line, std::string_view failure,
                std::chrono::milliseconds limit) {
    auto output = commands.Run(line, limit);
    if (!output) return Error::wrap(failure, output.error());
    return {};
}

}  // namespace

Status cancelJob(remote::CommandRunner& commands, std::string_view jobID, std::chrono::milliseconds limit) {
    return actOnJob(commands, cancelJobCommand(jobID), "取消作业失败: ", limit);
}

Status holdJob(remote::CommandRunner& commands, std::string_view jobID, std::chrono::milliseconds limit) {
    return actOnJob(commands, holdJobCommand(jobID), "挂起作业失败: ", limit);
}

Status releaseJob(remote::CommandRunner& commands, std::string_view jobID, std::chrono::milliseconds limit) {
    return actOnJob(commands, releaseJobCommand(jobID), "释放作业失败: ", limit);
}

ClusterResources readClusterResources(remote::CommandRunner& commands, std::chrono::milliseconds limit) {
    auto output = commands.Run(kSinfoCommand, limit);
    if (!output) return ClusterResources{false, "sinfo 资源信息暂不可用: " + output.error().message(), {}};
    return ClusterResources{true, "", parseSinfoResources(*output)};
}

}  // namespace veltra::jobs
