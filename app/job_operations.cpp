// The job queue with its history, job details, cancelling, holding and
// releasing, job logs, partitions and accounting records.
#include <ctime>

#include "accounting/accounting_query.hpp"
#include "app/app.hpp"
#include "files/restricted_sftp.hpp"
#include "jobs/job_control.hpp"
#include "jobs/job_output_paths.hpp"
#include "jobs/job_queries.hpp"
#include "remote/connection.hpp"

namespace veltra {

using jobs::checkJobID;

Result<std::vector<jobs::Job>> App::ListJobs(const std::string& clusterID) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    // Seven days back from now bounds the history part of the list; if the range cannot be worked
    // out, an empty start text is passed instead.
    const auto week = accounting::accountingRange("7d", std::time(nullptr));
    return jobs::listJobs(**conn, week ? week->startText : "", settings_.commandTimeout);
}

Result<jobs::JobDetail> App::GetJobDetail(const std::string& clusterID, const std::string& jobID) {
    // Precedes the connection lookup, so a malformed ID gets its own error even when the cluster
    // is not connected.
    if (Status valid = checkJobID(jobID); !valid) return valid.error();
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    return jobs::readJobDetail(**conn, jobID, settings_.commandTimeout);
}

// Shared path of cancel, hold and release: `action` is the function that runs the command, and it
// is reached only with a valid ID and an open connection. Its Status is returned unchanged.
Status App::actOnJob(const std::string& clusterID, const std::string& jobID, JobAction action) {
    if (Status valid = checkJobID(jobID); !valid) return valid;
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    return action(**conn, jobID, settings_.commandTimeout);
}

Status App::CancelJob(const std::string& clusterID, const std::string& jobID) {
    return actOnJob(clusterID, jobID, jobs::cancelJob);
}

Status App::HoldJob(const std::string& clusterID, const std::string& jobID) {
    return actOnJob(clusterID, jobID, jobs::holdJob);
}

Status App::ReleaseJob(const std::string& clusterID, const std::string& jobID) {
    return actOnJob(clusterID, jobID, jobs::releaseJob);
}

Result<jobs::ClusterResources> App::GetClusterResources(const std::string& clusterID) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    return jobs::readClusterResources(**conn, settings_.commandTimeout);
}

Result<accounting::AccountingResult> App::ListAccountingJobs(const std::string& clusterID, const std::string& range) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    return accounting::queryAccounting(**conn, *sacctFields_.of(clusterID, *conn), range, std::time(nullptr),
                                       settings_.commandTimeout);
}

// Finds the two log paths, then reads both files over one SFTP client. The store is consulted
// before the connection, so a store failure is reported first.
Result<jobs::JobLogResult> App::ReadJobOutput(const std::string& clusterID, const std::string& jobID) {
    if (Status valid = checkJobID(jobID); !valid) return valid.error();
    auto store = storeCheck();
    if (!store) return store.error();
    const auto found = (*store)->FindSubmission(clusterID, jobID);

    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    // The stored submission's paths, else where Slurm says the job writes.
    std::string out, err;
    // Stays false for paths that Slurm reports; only a stored submission can mark its paths as
    // relative to the home directory.
    bool relative = false;
    if (found) {
        // The submission's own path and its remote directory are both passed, with the job ID and
        // suffix for working out the file.
        out = jobs::jobLogPath(found->StdoutPath, found->RemoteDir, jobID, ".out");
        err = jobs::jobLogPath(found->StderrPath, found->RemoteDir, jobID, ".err");
        relative = found->PathsRelativeToHome;
    } else {
        auto located = jobs::locateJobOutput(**conn, jobID, settings_.commandTimeout);
        if (!located) return located.error();
        // No output path is an answer, not an Error: the result has Available false and Slurm's
        // message, and SFTP is not opened. Only stdout decides this; an empty stderr path goes on
        // to the reader.
        if (located->Stdout.empty()) return jobs::JobLogResult{false, located->Message, {}, {}};
        out = located->Stdout;
        err = located->Stderr;
    }
    auto sftp = files::openRestrictedSFTP(**conn, settings_.commandTimeout);
    if (!sftp) return sftp.error();
    jobs::JobLogResult result;
    // Set before either log is read and not changed afterwards, so it says that the paths are
    // known, not that the files could be read. Each stream carries its own outcome.
    result.Available = true;
    result.Stdout = jobs::readRemoteJobLog(*sftp->client, sftp->home, out, relative, jobs::kStdoutLabel);
    result.Stderr = jobs::readRemoteJobLog(*sftp->client, sftp->home, err, relative, jobs::kStderrLabel);
    return result;
}

}  // namespace veltra
