#pragma once

#include <chrono>
#include <ctime>
#include <string_view>

#include "accounting/accounting_jobs.hpp"
#include "remote/command_runner.hpp"

namespace veltra::accounting {

// The user's jobs of the range ending `now` from sacct: whether sacct is
// there, the fields it knows, then the jobs. Problems on the cluster's side
// give an unavailable result with a message, never an error.
AccountingResult queryAccounting(remote::CommandRunner& commands, std::string_view rangeKey, std::time_t now,
                                 std::chrono::milliseconds commandLimit);

}  // namespace veltra::accounting
