#include "common/result.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veltra {
namespace {

// Reading the wrong side of a Result stops the process with a message that
// says what was misused, in every build.
TEST(ResultDeathTest, ReadingTheWrongSideAbortsWithWhatWasMisused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Result<std::string> failed = Error("no such job");
    Result<std::string> succeeded = std::string("42");
    Status fine;
    EXPECT_DEATH((void)failed.value(), "Result::value\\(\\) on an error: no such job");
    EXPECT_DEATH((void)*failed, "Result::value\\(\\) on an error: no such job");
    EXPECT_DEATH((void)std::move(failed).value(), "Result::value\\(\\) on an error");
    EXPECT_DEATH((void)succeeded.error(), "Result::error\\(\\) on a success");
    EXPECT_DEATH((void)fine.error(), "Result::error\\(\\) on a success");
    EXPECT_EQ(*succeeded, "42");
    EXPECT_EQ(failed.error().message(), "no such job");
}

}  // namespace
}  // namespace veltra
