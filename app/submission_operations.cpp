// Submitting jobs, the default working directory and reading job logs.
#include <chrono>

#include "app/app.hpp"
#include "common/patterns.hpp"
#include "common/posix_path.hpp"
#include "common/time_format.hpp"
#include "files/home_paths.hpp"
#include "files/restricted_sftp.hpp"
#include "remote/connection.hpp"

namespace veltra {

Result<jobs::SubmitJobResult> App::SubmitJob(const jobs::SubmitJobRequest& request) {
    auto conn = connection(request.ClusterID);
    if (!conn) return conn.error();
    const auto now = std::chrono::system_clock::now();
    auto job = jobs::submitJob(**conn, request, randomID(), now, settings_.commandTimeout);
    if (!job) return job.error();

    // The job is in the queue: failing to record it does not undo that.
    if (auto store = storeCheck()) {
        const std::string workDir = files::homeRelativePath(job->home, job->workDir);
        Submission record;
        record.ClusterID = request.ClusterID;
        record.JobID = job->jobId;
        record.JobName = job->jobName;
        record.RemoteDir = files::homeRelativePath(job->home, job->jobDir);
        record.StdoutPath = posix_path::join(workDir, job->jobName + "." + job->jobId + ".out");
        record.StderrPath = posix_path::join(workDir, job->jobName + "." + job->jobId + ".err");
        record.PathsRelativeToHome = true;
        record.CreatedAt = formatRFC3339(now, true);
        if (Status added = (*store)->AddSubmission(record); !added) {
            warn(Error::wrap("保存作业提交记录失败: ", added.error()));
        }
        if (Status saved = (*store)->SaveLastWorkDir(request.ClusterID, job->workDir); !saved) {
            warn(Error::wrap("保存最近工作目录失败: ", saved.error()));
        }
    }
    return jobs::SubmitJobResult{job->jobId, job->jobDir, "作业已提交"};
}

Result<std::string> App::GetDefaultWorkDirectory(const std::string& clusterId) {
    auto conn = connection(clusterId);
    if (!conn) return conn.error();
    auto store = storeCheck();
    if (!store) return store.error();
    auto [cluster, found] = (*store)->FindCluster(clusterId);
    if (!found) return Error("集群配置不存在", ErrorKind::NotFound);
    if (auto remembered = jobs::resolveWorkDirectory(**conn, cluster.LastWorkDir, settings_.commandTimeout)) {
        return remembered->path;
    }
    auto home = jobs::resolveWorkDirectory(**conn, "", settings_.commandTimeout);
    if (!home) return home.error();
    return home->path;
}

Result<jobs::JobLogResult> App::ReadJobOutput(const std::string& clusterId, const std::string& jobId) {
    if (!patterns::isJobID(jobId)) return Error("作业编号格式无效", ErrorKind::InvalidArgument);
    auto store = storeCheck();
    if (!store) return store.error();
    auto [record, found] = (*store)->FindSubmission(clusterId, jobId);
    if (!found) return jobs::noSubmissionRecord();

    auto conn = connection(clusterId);
    if (!conn) return conn.error();
    auto sftp = files::openRestrictedSFTP(**conn, settings_.commandTimeout);
    if (!sftp) return sftp.error();
    const std::string out = jobs::jobLogPath(record.StdoutPath, record.RemoteDir, jobId, ".out");
    const std::string err = jobs::jobLogPath(record.StderrPath, record.RemoteDir, jobId, ".err");
    jobs::JobLogResult result;
    result.Available = true;
    result.Stdout =
        jobs::readRemoteJobLog(*sftp->client, sftp->home, out, record.PathsRelativeToHome, jobs::kStdoutLabel);
    result.Stderr =
        jobs::readRemoteJobLog(*sftp->client, sftp->home, err, record.PathsRelativeToHome, jobs::kStderrLabel);
    return result;
}

}  // namespace veltra
