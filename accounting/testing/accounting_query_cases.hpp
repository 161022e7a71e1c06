// Test support: the accounting flows' cases that hold on the test cluster
// too (tests/support/command_flow_cases.hpp), run by accounting_test on the
// scripted replies and by job_integration_test on the cluster.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "accounting/accounting_jobs.hpp"
#include "tests/support/command_flow_cases.hpp"

namespace veltra::accounting {

// An accounting result in one line: "available 2 jobs (TotalCPU MaxRSS) 7d: <message>".
std::string accountingOutcome(const AccountingResult& result);

std::vector<testing::ClusterFlowCase> accountingClusterCases();

}  // namespace veltra::accounting
