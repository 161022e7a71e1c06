/*
 * Builds the Slurm command lines for a single job and checks its ID. The builders do not check
 * anything themselves, so checkJobID has to come first. LC_ALL=C keeps the output independent of
 * the cluster's language settings.
 */
#include "jobs/job_control.hpp"

#include "common/patterns.hpp"
#include "common/shell_quote.hpp"

namespace veltra::jobs {

Status checkJobID(std::string_view jobID) {
    if (!patterns::isJobID(jobID)) return Error("作业编号格式无效", ErrorKind::InvalidArgument);
    return {};
}

std::string jobDetailCommand(std::string_view jobID) {
    return "LC_ALL=C scontrol show job -o " + quoteShellWord(jobID);
}

std::string cancelJobCommand(std::string_view jobID) { return "LC_ALL=C scancel " + quoteShellWord(jobID); }

std::string holdJobCommand(std::string_view jobID) { return "LC_ALL=C scontrol hold " + quoteShellWord(jobID); }

std::string releaseJobCommand(std::string_view jobID) { return "LC_ALL=C scontrol release " + quoteShellWord(jobID); }

}  // namespace veltra::jobs
