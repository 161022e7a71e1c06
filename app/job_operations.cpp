// The job queue with its history, job details, cancelling, job logs,
// partitions and accounting records.
#include <ctime>

#include "accounting/accounting_query.hpp"
#include "app/app.hpp"
#include "common/patterns.hpp"
#include "files/restricted_sftp.hpp"
#include "jobs/job_control.hpp"
#include "remote/connection.hpp"

namespace veltra {
namespace {

Status checkJobID(const std::string& jobID) {
    if (!patterns::isJobID(jobID)) return Error("作业编号格式无效", ErrorKind::InvalidArgument);
    return {};
}

}  // namespace

Result<std::vector<jobs::Job>> App::ListJobs(const std::string& clusterID) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    auto queue = (*conn)->Run(jobs::kQueueCommand, settings_.commandTimeout);
    if (!queue) return Error::wrap("获取作业队列失败: ", queue.error());
    std::vector<jobs::Job> history;
    if (auto range = accounting::accountingRange("7d", std::time(nullptr))) {
        auto output = (*conn)->Run(jobs::historyJobsCommand(range->startText), settings_.commandTimeout);
        if (output) history = jobs::parseJobs(*output);
    }
    return jobs::mergeJobLists(jobs::parseJobs(*queue), history);
}

Result<jobs::JobDetail> App::GetJobDetail(const std::string& clusterID, const std::string& jobID) {
    if (Status valid = checkJobID(jobID); !valid) return valid.error();
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    auto output = (*conn)->Run(jobs::jobDetailCommand(jobID), settings_.commandTimeout);
    if (!output) return Error::wrap("获取作业详情失败: ", output.error());
    return jobs::parseScontrolJob(*output);
}

Status App::CancelJob(const std::string& clusterID, const std::string& jobID) {
    if (Status valid = checkJobID(jobID); !valid) return valid;
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    auto output = (*conn)->Run(jobs::cancelJobCommand(jobID), settings_.commandTimeout);
    if (!output) return Error::wrap("取消作业失败: ", output.error());
    return {};
}

Result<jobs::ClusterResources> App::GetClusterResources(const std::string& clusterID) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    auto output = (*conn)->Run(jobs::kSinfoCommand, settings_.commandTimeout);
    if (!output) return jobs::ClusterResources{false, "sinfo 资源信息暂不可用: " + output.error().message(), {}};
    return jobs::ClusterResources{true, "", jobs::parseSinfoResources(*output)};
}

Result<accounting::AccountingResult> App::ListAccountingJobs(const std::string& clusterID, const std::string& range) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    return accounting::queryAccounting(**conn, range, settings_.commandTimeout);
}

Result<jobs::JobLogResult> App::ReadJobOutput(const std::string& clusterID, const std::string& jobID) {
    if (!patterns::isJobID(jobID)) return Error("作业编号格式无效", ErrorKind::InvalidArgument);
    auto store = storeCheck();
    if (!store) return store.error();
    const auto found = (*store)->FindSubmission(clusterID, jobID);
    if (!found) return jobs::noSubmissionRecord();
    const Submission& record = *found;

    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    auto sftp = files::openRestrictedSFTP(**conn, settings_.commandTimeout);
    if (!sftp) return sftp.error();
    const std::string out = jobs::jobLogPath(record.StdoutPath, record.RemoteDir, jobID, ".out");
    const std::string err = jobs::jobLogPath(record.StderrPath, record.RemoteDir, jobID, ".err");
    jobs::JobLogResult result;
    result.Available = true;
    result.Stdout =
        jobs::readRemoteJobLog(*sftp->client, sftp->home, out, record.PathsRelativeToHome, jobs::kStdoutLabel);
    result.Stderr =
        jobs::readRemoteJobLog(*sftp->client, sftp->home, err, record.PathsRelativeToHome, jobs::kStderrLabel);
    return result;
}

}  // namespace veltra
