// Test support: the job flows' cases that hold on the test cluster too
// (tests/support/command_flow_cases.hpp), run by jobs_test on the scripted
// replies and by job_integration_test on the cluster.
#pragma once

#include <vector>

#include "tests/support/command_flow_cases.hpp"

namespace veltra::jobs {

std::vector<testing::ClusterFlowCase> jobQueryClusterCases();

}  // namespace veltra::jobs
