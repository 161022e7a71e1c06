#include "jobs/submit_job.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace veltra::jobs {
namespace {

TEST(SubmitJob, SbatchReplies) {
    struct Case {
        const char* output;
        const char* id;  // null: refused
    };
    const Case cases[] = {
        {"18", "18"},
        {"18;cluster", "18"},
        {" 18 ; cluster", "18"},
        {"20_3", "20_3"},
        {"21+1", "21+1"},
        {"sbatch: warning: something odd\n42", "42"},
        {"Submitted batch job 43", "43"},
        {"", nullptr},
        {"sbatch: error: Batch job submission failed", nullptr},
        {"18x", nullptr},
        {"3_[1-6]", nullptr},
        {"job 44 queued", nullptr},
    };
    for (const Case& c : cases) {
        auto r = parseSbatchJobID(c.output);
        if (c.id != nullptr) {
            ASSERT_TRUE(r.ok()) << c.output << ": " << r.error().message();
            EXPECT_EQ(*r, c.id) << c.output;
        } else {
            ASSERT_FALSE(r.ok()) << c.output;
            EXPECT_EQ(r.error().message(), std::string("Slurm 返回了无法识别的作业编号: ") + c.output);
        }
    }
}

TEST(SubmitJob, JobDirectoryNameIsLocalTimeAndSixRandomDigits) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 2;
    local.tm_hour = 3;
    local.tm_min = 4;
    local.tm_sec = 5;
    local.tm_isdst = -1;
    const auto at = std::chrono::system_clock::from_time_t(std::mktime(&local));
    EXPECT_EQ(jobDirectoryName(at, "0123456789abcdef"), "20260102-030405-012345");
}

TEST(SubmitJob, ResultJSON) {
    const auto j = toJSON(SubmitJobResult{"18", "/home/u/.corvane-client/jobs/x", "作业已提交"});
    EXPECT_EQ(j, (nlohmann::json{{"jobId", "18"}, {"remoteDir", "/home/u/.corvane-client/jobs/x"},
                                 {"message", "作业已提交"}}));
}

}  // namespace
}  // namespace veltra::jobs
