#include "jobs/job_control.hpp"

#include "common/shell_quote.hpp"

namespace veltra::jobs {

std::string jobDetailCommand(std::string_view jobID) {
    return "LC_ALL=C scontrol show job -o " + quoteShellWord(jobID);
}

std::string cancelJobCommand(std::string_view jobID) { return "LC_ALL=C scancel " + quoteShellWord(jobID); }

}  // namespace veltra::jobs
