#include "jobs/submit_job.hpp"

#include <cstdio>
#include <ctime>
#include <vector>

#include "common/client_names.hpp"
#include "common/patterns.hpp"
#include "common/posix_path.hpp"
#include "common/utf8.hpp"
#include "files/home_paths.hpp"
#include "files/restricted_sftp.hpp"
#include "remote/connection.hpp"

namespace veltra::jobs {
namespace {

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// The real working directory inside the home, through an open confined client.
Result<std::string> resolveWorkPath(files::RestrictedSFTP& sftp, std::string_view requested) {
    auto path = files::resolveExistingPath(*sftp.client, sftp.home, requested);
    if (!path) return Error::wrap("工作目录无效: ", path.error());
    // sbatch reads a backslash in --output and --error as "expand no
    // patterns", which would send the logs to other files than recorded;
    // a name that is not UTF-8 cannot be recorded in the local store as it is.
    if (path->find_first_of(std::string_view("\0\r\n\\", 4)) != std::string::npos || utf8::toValid(*path) != *path) {
        return Error("工作目录包含不支持的字符", ErrorKind::InvalidArgument);
    }
    auto info = sftp.client->stat(*path);
    if (!info) return Error::wrap("读取工作目录失败: ", info.error());
    if (!info->isDir()) return Error("选择的工作路径不是目录", ErrorKind::InvalidArgument);
    return path;
}

// The submission's shell makes the job directory with `mkdir -p`, which
// follows links: each existing step of the jobs directory must stay inside
// the home, or the script would be written elsewhere.
Status checkJobsDirectory(files::RestrictedSFTP& sftp) {
    const Error outside(posixPath::join(clientNames::kClientDirectory, clientNames::kJobsDirectory) +
                            " 指向用户目录之外，已阻止提交",
                        ErrorKind::PermissionDenied);
    std::string step = sftp.home;
    for (const std::string_view name : {clientNames::kClientDirectory, clientNames::kJobsDirectory}) {
        step = posixPath::join(step, name);
        auto real = sftp.client->realPath(step);
        if (!real && real.error().is(ErrorKind::NotFound)) {
            // Missing, it is made afresh from here on; a dangling link leads nowhere safe.
            return sftp.client->lstat(step) ? Status(outside) : Status();
        }
        if (!real) return Error::wrap("读取作业目录失败: ", real.error());
        if (!files::isWithinHome(sftp.home, posixPath::clean(*real))) return outside;
    }
    return {};
}

// The checked request with its working directory resolved, its script, and
// the confined client that resolved it.
struct PreparedScript {
    SubmitJobRequest request;
    std::string script;
    files::RestrictedSFTP sftp;
};

// A request refused by its own checks is refused before the cluster is asked anything.
Result<PreparedScript> prepareScript(remote::RemoteConnection& connection, SubmitJobRequest request,
                                     std::chrono::milliseconds limit) {
    Validated checked = validateAndNormalizeSubmission(std::move(request));
    if (!checked.status) return checked.status.error();
    SubmitJobRequest& r = checked.request;
    auto sftp = files::openRestrictedSFTP(connection, limit);
    if (!sftp) return sftp.error();
    auto work = resolveWorkPath(*sftp, r.WorkDir);
    if (!work) return work.error();
    r.WorkDir = *work;
    std::string script = buildJobScript(r);
    return PreparedScript{std::move(r), std::move(script), std::move(sftp).value()};
}

}  // namespace

nlohmann::json toJSON(const SubmitJobResult& r) {
    return {{"jobId", r.JobID}, {"remoteDir", r.RemoteDir}, {"message", r.Message}};
}

Result<WorkDirectory> resolveWorkDirectory(remote::RemoteConnection& connection, std::string_view requested,
                                           std::chrono::milliseconds limit) {
    auto sftp = files::openRestrictedSFTP(connection, limit);
    if (!sftp) return sftp.error();
    auto path = resolveWorkPath(*sftp, requested);
    if (!path) return path.error();
    return WorkDirectory{std::move(path).value(), std::move(sftp->home)};
}

Result<std::string> parseSbatchJobID(std::string_view output) {
    const std::string first = utf8::trimSpace(output.substr(0, output.find(';')));
    if (patterns::isJobID(first)) return first;
    const std::vector<std::string> all = words(output);
    if (!all.empty() && patterns::isJobID(all.back())) return all.back();
    return Error("Slurm 返回了无法识别的作业编号: " + utf8::trimSpace(output));
}

std::string jobDirectoryName(std::chrono::system_clock::time_point now, std::string_view randomID) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return std::string(stamp) + "-" + std::string(randomID.substr(0, 6));
}

Result<std::string> submitScript(remote::CommandRunner& commands, std::string_view jobDir, std::string_view script,
                                 std::chrono::milliseconds limit) {
    auto output = commands.RunWithInput(
        submissionShellCommand(jobDir, posixPath::join(jobDir, "job.sh"), script.size()), script, limit);
    if (!output) return Error::wrap("提交作业失败: ", output.error());
    return parseSbatchJobID(*output);
}

Result<std::string> previewJobScript(remote::RemoteConnection& connection, SubmitJobRequest request,
                                     std::chrono::milliseconds limit) {
    auto prepared = prepareScript(connection, std::move(request), limit);
    if (!prepared) return prepared.error();
    return std::move(prepared->script);
}

Result<SubmittedJob> submitJob(remote::RemoteConnection& connection, SubmitJobRequest request,
                               std::string_view randomID, std::chrono::system_clock::time_point now,
                               std::chrono::milliseconds limit) {
    auto prepared = prepareScript(connection, std::move(request), limit);
    if (!prepared) return prepared.error();
    const SubmitJobRequest& r = prepared->request;
    files::RestrictedSFTP& sftp = prepared->sftp;
    if (Status jobs = checkJobsDirectory(sftp); !jobs) return Error::wrap("提交作业失败: ", jobs.error());
    std::string home = std::move(sftp.home);
    sftp.client.reset();

    const std::string jobsDir =
        posixPath::join(posixPath::join(home, clientNames::kClientDirectory), clientNames::kJobsDirectory);
    const std::string jobDir = posixPath::join(jobsDir, jobDirectoryName(now, randomID));
    auto jobID = submitScript(connection, jobDir, prepared->script, limit);
    if (!jobID) return jobID.error();
    return SubmittedJob{std::move(jobID).value(), jobDir, std::move(home), r.WorkDir, r.JobName};
}

}  // namespace veltra::jobs
