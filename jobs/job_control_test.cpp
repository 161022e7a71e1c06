/*
 * Pins the exact command text for a plain job, an array task and a "+" component, each ID in
 * single quotes.
 */
#include "jobs/job_control.hpp"

#include <gtest/gtest.h>

namespace veltra::jobs {
namespace {

TEST(JobControl, CommandLinesNameTheJobAsOneQuotedWord) {
    EXPECT_EQ(jobDetailCommand("20_3"), "LC_ALL=C scontrol show job -o '20_3'");
    EXPECT_EQ(cancelJobCommand("18"), "LC_ALL=C scancel '18'");
    EXPECT_EQ(holdJobCommand("20_3"), "LC_ALL=C scontrol hold '20_3'");
    EXPECT_EQ(releaseJobCommand("18+1"), "LC_ALL=C scontrol release '18+1'");
}

}  // namespace
}  // namespace veltra::jobs
