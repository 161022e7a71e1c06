#pragma once

#include <chrono>
#include <ctime>
#include <string_view>

#include "accounting/accounting_jobs.hpp"
#include "accounting/sacct_fields.hpp"
#include "remote/command_runner.hpp"

namespace veltra::accounting {

// The user's jobs of the range ending `now` from sacct: whether sacct is
// there and the fields it knows (once per connection, `known`), then the
// jobs. Problems on the cluster's side give an unavailable result with a
// message, never an error.
AccountingResult queryAccounting(remote::CommandRunner& commands, SacctFields& known, std::string_view rangeKey,
                                 std::time_t now, std::chrono::milliseconds commandLimit);

}  // namespace veltra::accounting
