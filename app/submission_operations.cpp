// Submitting jobs and the default working directory.
#include <chrono>

#include "app/app.hpp"
#include "common/posix_path.hpp"
#include "common/random_id.hpp"
#include "common/time_format.hpp"
#include "files/home_paths.hpp"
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
        record.JobID = job->jobID;
        record.JobName = job->jobName;
        record.RemoteDir = files::homeRelativePath(job->home, job->jobDir);
        record.StdoutPath = posixPath::join(workDir, job->jobName + "." + job->jobID + ".out");
        record.StderrPath = posixPath::join(workDir, job->jobName + "." + job->jobID + ".err");
        record.PathsRelativeToHome = true;
        record.CreatedAt = formatRFC3339(now, true);
        if (Status added = (*store)->AddSubmission(record); !added) {
            warn(Error::wrap("保存作业提交记录失败: ", added.error()));
        }
        if (Status saved = (*store)->SaveLastWorkDir(request.ClusterID, job->workDir); !saved) {
            warn(Error::wrap("保存最近工作目录失败: ", saved.error()));
        }
    }
    jobWatch_.addSubmitted(request.ClusterID, job->jobID, job->jobName);
    return jobs::SubmitJobResult{job->jobID, job->jobDir, "作业已提交"};
}

Result<std::string> App::PreviewJobScript(const jobs::SubmitJobRequest& request) {
    auto conn = connection(request.ClusterID);
    if (!conn) return conn.error();
    return jobs::previewJobScript(**conn, request, settings_.commandTimeout);
}

Result<std::string> App::GetDefaultWorkDirectory(const std::string& clusterID) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    auto store = storeCheck();
    if (!store) return store.error();
    const auto cluster = (*store)->FindCluster(clusterID);
    if (!cluster) return Error("集群配置不存在", ErrorKind::NotFound);
    auto remembered = jobs::resolveWorkDirectory(**conn, cluster->LastWorkDir, settings_.commandTimeout);
    if (remembered) return remembered->path;
    // Only a remembered directory that is gone falls back to the home: a
    // server that did not answer in time, or a lost connection, is not asked
    // a second time (the page would wait twice the limit).
    if (remembered.error().is(ErrorKind::Timeout) || remembered.error().is(ErrorKind::ConnectionClosed)) {
        return remembered.error();
    }
    auto home = jobs::resolveWorkDirectory(**conn, "", settings_.commandTimeout);
    if (!home) return home.error();
    return home->path;
}

}  // namespace veltra
