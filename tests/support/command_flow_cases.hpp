// Cases of a command flow that hold on the test cluster as well as on the
// scripted one: a subsystem's table (beside it, under testing/) runs in its
// unit test on the scripted replies and in tests/integration on the user's
// real connection, so the scripted replies stay what the cluster answers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "remote/command_runner.hpp"
#include "tests/support/scripted_commands.hpp"

namespace veltra::testing {

struct ClusterFlowCase {
    std::string name;
    std::string account;                   // the test cluster's user the case holds for
    std::vector<ScriptedCommand> replies;  // the lines sent, in order, and what that user gets for them
    std::function<std::string(remote::CommandRunner&)> run;  // runs the flow; its outcome as text
    std::string outcome;
};

// Each case on its scripted replies: exactly those lines sent, the outcome as expected.
inline void runScripted(const std::vector<ClusterFlowCase>& cases) {
    for (const ClusterFlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCommands cluster(c.replies);
        EXPECT_EQ(c.run(cluster), c.outcome);
    }
}

}  // namespace veltra::testing
