// The job and accounting flows' cluster cases on the test cluster: each case
// sends the lines its unit test scripts, in order, and ends as it does there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounting/testing/accounting_query_cases.hpp"
#include "jobs/testing/job_queries_cases.hpp"
#include "remote/connection.hpp"
#include "tests/support/dialed_connection.hpp"
#include "tests/support/test_cluster.hpp"

namespace veltra {
namespace {

void runOnTheCluster(const std::vector<testing::ClusterFlowCase>& cases) {
    for (const testing::ClusterFlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto conn = testing::dialTestUser(testing::cluster::kMainPort, testing::cluster::account(c.account));
        ASSERT_TRUE(conn);
        // The lines are checked against the script; the cluster answers them.
        testing::ScriptedCommands checked(c.replies, *conn);
        EXPECT_EQ(c.run(checked), c.outcome);
    }
}

TEST(JobQueriesOnTheTestCluster, AnswerAsScripted) {
    VELTRA_REQUIRE_CLUSTER();
    runOnTheCluster(jobs::jobQueryClusterCases());
}

TEST(AccountingFlowsOnTheTestCluster, AnswerAsScripted) {
    VELTRA_REQUIRE_CLUSTER();
    runOnTheCluster(accounting::accountingClusterCases());
}

}  // namespace
}  // namespace veltra
