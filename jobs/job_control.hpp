// The command lines that act on one job of the queue. Each takes a job ID
// that has already passed the job-ID check and quotes it as one shell word.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace veltra::jobs {

// The check every job operation makes of a job ID from the page, exactly as
// given, before any remote work: "作业编号格式无效" unless it is one.
Status checkJobID(std::string_view jobID);

// scontrol's one-line record of the job, read by parseScontrolJob.
std::string jobDetailCommand(std::string_view jobID);

std::string cancelJobCommand(std::string_view jobID);

// A pending job held by its user stays pending until released.
std::string holdJobCommand(std::string_view jobID);
std::string releaseJobCommand(std::string_view jobID);

}  // namespace veltra::jobs
