// The command lines that act on one job of the queue. Each takes a job ID
// that has already passed the job-ID check and quotes it as one shell word.
#pragma once

#include <string>
#include <string_view>

namespace veltra::jobs {

// scontrol's one-line record of the job, read by parseScontrolJob.
std::string jobDetailCommand(std::string_view jobID);

std::string cancelJobCommand(std::string_view jobID);

// A pending job held by its user stays pending until released.
std::string holdJobCommand(std::string_view jobID);
std::string releaseJobCommand(std::string_view jobID);

}  // namespace veltra::jobs
