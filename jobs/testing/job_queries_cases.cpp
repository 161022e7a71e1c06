/*
 * Builds a table of job query and job control flows, each pairing the commands expected on the
 * cluster and their replies with a function to run and the text it must produce. The functions
 * turn success and failure alike into one string, so outcomes can be compared directly. Nothing is
 * run here; the caller receives the finished cases.
 */
#include "jobs/testing/job_queries_cases.hpp"

#include <chrono>
#include <string>

#include "jobs/job_control.hpp"
#include "jobs/job_queries.hpp"

namespace veltra::jobs {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUnknownJob = "999999999";
// Fixed, because the same value goes into both the expected history command and the call to
// listJobs, and the two must give the same command line.
constexpr const char* kSince = "2026-01-01T00:00:00";

}  // namespace

// "nosbatch" cannot submit: it never has jobs.
std::vector<testing::ClusterFlowCase> jobQueryClusterCases() {
    // Listing needs both the queue and the history command; two empty replies must give an empty
    // list, not an error. Cancelling an unknown job counts as success, since the empty reply gives
    // cancelJob nothing to report.
    std::vector<testing::ClusterFlowCase> cases = {
        {"the list of a user without jobs is empty", "nosbatch",
         testing::atOnce({{kQueueCommand, ""}, {historyJobsCommand(kSince), ""}}),
         [](remote::CommandRunner& c) {
             auto jobs = listJobs(c, kSince, 45s);
             return jobs ? std::to_string(jobs->size()) + " jobs" : jobs.error().message();
         },
         "0 jobs"},
        {"the details of a job the cluster does not know",
         "nosbatch",
         {{jobDetailCommand(kUnknownJob), testing::exitedWith(1, "slurm_load_jobs error: Invalid job id specified")}},
         [](remote::CommandRunner& c) {
             auto detail = readJobDetail(c, kUnknownJob, 45s);
             return detail ? "JobID=" + detail->ID : detail.error().message();
         },
         "获取作业详情失败: slurm_load_jobs error: Invalid job id specified"},
        // scancel says nothing about a job it does not know.
        {"cancelling a job the cluster does not know",
         "nosbatch",
         {{cancelJobCommand(kUnknownJob), ""}},
         [](remote::CommandRunner& c) {
             Status cancelled = cancelJob(c, kUnknownJob, 45s);
             return cancelled ? std::string("cancelled") : cancelled.error().message();
         },
         "cancelled"},
    };
    // scontrol says so of a job it does not know, holding or releasing it.
    const std::string unknown = std::string("Invalid job id specified for job ") + kUnknownJob +
                                "\nslurm_suspend error: Invalid job id specified";
    // Holding and releasing share a signature, so a function pointer lets one loop build both
    // cases; they differ only in command line and message prefix.
    struct Action {
        const char* name;
        std::string line;
        Status (*run)(remote::CommandRunner&, std::string_view, std::chrono::milliseconds);
        std::string failure;
    };
    for (const Action& a : {Action{"holding", holdJobCommand(kUnknownJob), holdJob, "挂起作业失败: "},
                            Action{"releasing", releaseJobCommand(kUnknownJob), releaseJob, "释放作业失败: "}}) {
        // The lambda copies the function pointer out of the action, because the list of actions is
        // gone after the loop while the cases live on.
        cases.push_back({std::string(a.name) + " a job the cluster does not know",
                         "nosbatch",
                         {{a.line, testing::exitedWith(1, unknown)}},
                         [run = a.run](remote::CommandRunner& c) {
                             Status done = run(c, kUnknownJob, 45s);
                             return done ? std::string("done") : done.error().message();
                         },
                         a.failure + unknown});
    }
    return cases;
}

}  // namespace veltra::jobs
