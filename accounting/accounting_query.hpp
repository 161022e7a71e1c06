#pragma once

#include <chrono>
#include <string_view>

#include "accounting/accounting_jobs.hpp"
#include "remote/connection.hpp"

namespace veltra::accounting {

// The user's jobs of the range from sacct. Problems on the cluster's side
// give an unavailable result with a message, never an error.
AccountingResult queryAccounting(remote::RemoteConnection& connection, std::string_view rangeKey,
                                 std::chrono::milliseconds commandLimit);

}  // namespace veltra::accounting
