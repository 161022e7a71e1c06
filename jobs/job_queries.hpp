// The job flows over the cluster's commands: the queue with its recent
// history, one job's details, cancelling, holding and releasing a job and the
// partitions' resources.
// Job IDs have passed the job-ID check already.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "jobs/job_list.hpp"
#include "jobs/partitions.hpp"
#include "remote/command_runner.hpp"

namespace veltra::jobs {

// squeue's jobs, then sacct's allocations since `historyStart` (none when
// empty) that the queue no longer holds; both commands run at once. Only a
// failing squeue fails the list; history that cannot be read is left out.
Result<std::vector<Job>> listJobs(remote::CommandRunner& commands, std::string_view historyStart,
                                  std::chrono::milliseconds limit);

Result<JobDetail> readJobDetail(remote::CommandRunner& commands, std::string_view jobID,
                                std::chrono::milliseconds limit);

Status cancelJob(remote::CommandRunner& commands, std::string_view jobID, std::chrono::milliseconds limit);

Status holdJob(remote::CommandRunner& commands, std::string_view jobID, std::chrono::milliseconds limit);
Status releaseJob(remote::CommandRunner& commands, std::string_view jobID, std::chrono::milliseconds limit);

// sinfo's partitions; when sinfo fails, an unavailable result that says why.
ClusterResources readClusterResources(remote::CommandRunner& commands, std::chrono::milliseconds limit);

}  // namespace veltra::jobs
