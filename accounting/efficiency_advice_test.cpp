/*
 * Checks the advice rules through the texts they produce, then the JSON of a job record and the
 * memory formatting. Cases start from one job that triggers no rule and change only what they are
 * about, so a hint can be traced to that change. Text comparison covers the wording, the rounding
 * and the order of hints together.
 */
#include "accounting/efficiency_advice.hpp"

#include <gtest/gtest.h>

namespace veltra::accounting {
namespace {

// A 10-minute job on 4 cores that used them well, within a 15-minute limit.
AccountingJob wellUsed() {
    // Every figure stays clear of its threshold: CPU 90% and memory 75% against 25%, and 600 s of
    // a 900 s limit against a tenth.
    AccountingJob job;
    job.ID = "7";
    job.State = "COMPLETED";
    job.ExitCode = "0:0";
    job.Elapsed = "00:10:00";
    job.ElapsedSeconds = 600;
    job.AllocCPUs = 4;
    job.CPUEfficiency = 90;
    job.ReqMem = "4G";
    job.MaxRSS = "3G";
    // The LL suffix matters: 3 << 30 does not fit in a 32-bit int.
    job.MemoryUsedBytes = 3LL << 30;
    job.AllocatedMemoryBytes = 4LL << 30;
    job.MemoryEfficiency = 75;
    job.TimeLimitSeconds = 900;
    return job;
}

// Memory used of memory allocated, as the record folds them.
void useMemory(AccountingJob& job, std::optional<std::int64_t> used, std::optional<std::int64_t> allocated) {
    job.MemoryUsedBytes = used;
    job.AllocatedMemoryBytes = allocated;
    // Clears the 75% left over from wellUsed, so a missing operand really leaves the efficiency
    // unknown.
    job.MemoryEfficiency.reset();
    if (used && allocated) job.MemoryEfficiency = static_cast<double>(*used) / static_cast<double>(*allocated) * 100;
}

// The 64-bit type keeps products such as 65536 * kMiB from overflowing.
constexpr std::int64_t kMiB = 1 << 20;

// Each call changes a fresh copy, so cases do not affect each other.
template <typename Change>
AccountingJob with(Change change) {
    AccountingJob job = wellUsed();
    change(job);
    return job;
}

// The whole list of texts is compared, so an unexpected extra hint fails a case just as a missing
// one does.
TEST(EfficiencyAdvice, Rules) {
    struct Case {
        const char* what;
        AccountingJob job;
        std::vector<std::string> texts;
    };
    // The memory cases turn on the 25% threshold: 1536 of 16384 MiB is 9.4% and prints as 9%.
    // 180008K of 600 MiB is about 29% and gives no hint, though one task's 90016K would be about
    // 15%.
    const std::vector<Case> cases = {
        {"a well-used job", wellUsed(), {}},
        {"low CPU efficiency on several cores",
         with([](auto& j) { j.CPUEfficiency = 18.2; }),
         {"CPU 利用率 18%：可减少核心数"}},
        {"exactly at the CPU threshold", with([](auto& j) { j.CPUEfficiency = kLowCPUEfficiencyPercent; }), {}},
        {"low CPU efficiency on one core", with([](auto& j) { j.CPUEfficiency = 5, j.AllocCPUs = 1; }), {}},
        {"CPU efficiency unknown", with([](auto& j) { j.CPUEfficiency.reset(); }), {}},
        {"too short to measure",
         with([](auto& j) {
             // CPU and memory are both far below their thresholds, so only the 30 s run time,
             // under the 60 s minimum, holds the hints back. The zero limit keeps the time rule
             // out.
             j.CPUEfficiency = 1, j.ElapsedSeconds = 30, j.TimeLimitSeconds = 0;
             useMemory(j, kMiB, 4096 * kMiB);
         }),
         {}},
        {"memory used a small share of the allocation",
         with([](auto& j) { useMemory(j, 1536 * kMiB, 16384 * kMiB); }),
         {"内存峰值 1.5G，仅为申请 16G 的 9%：可减少 --mem"}},
        // One task's MaxRSS is a small share, the job's sum of both is not.
        {"the figure is the job's, not one task's",
         with([](auto& j) { j.MaxRSS = "90016K", useMemory(j, 180008LL << 10, 600 * kMiB); }),
         {}},
        {"exactly at the memory threshold", with([](auto& j) { useMemory(j, 1024 * kMiB, 4096 * kMiB); }), {}},
        {"no memory used reported", with([](auto& j) { useMemory(j, std::nullopt, 16384 * kMiB); }), {}},
        {"no allocation reported", with([](auto& j) { useMemory(j, kMiB, std::nullopt); }), {}},
        {"no memory used at all", with([](auto& j) { useMemory(j, 0, 16384 * kMiB); }), {}},
        {"run time a small share of the limit",
         with([](auto& j) { j.TimeLimitSeconds = 2 * 86400; }),
         {"运行 00:10:00，仅为时间上限 2-00:00:00 的 <1%：缩短时间限制可更快排队"}},
        {"a short run that did not complete",
         with([](auto& j) { j.TimeLimitSeconds = 86400, j.State = "CANCELLED"; }),
         {}},
        {"no time limit", with([](auto& j) { j.TimeLimitSeconds.reset(); }), {}},
        {"out of memory",
         with([](auto& j) {
             // 2047 MiB is 1.999G, which the formatter rounds to "2G" without a decimal.
             j.State = "OUT_OF_MEMORY", j.ReqMem = "2G", j.MaxRSS = "1023M", j.ExitCode = "0:125";
             useMemory(j, 2047 * kMiB, 2048 * kMiB);
         }),
         {"内存不足：峰值 2G，可提高 --mem"}},
        {"out of memory before a sample",
         with([](auto& j) {
             // With no peak recorded the text falls back to ReqMem; two seconds of run time do not
             // suppress it, since endingHint has no minimum.
             j.State = "OUT_OF_MEMORY", j.ReqMem = "100M", j.ElapsedSeconds = 2;
             useMemory(j, std::nullopt, 100 * kMiB);
         }),
         {"内存不足：申请 100M，可提高 --mem"}},
        {"timeout",
         with([](auto& j) { j.State = "TIMEOUT", j.ElapsedSeconds = 960; }),
         {"运行超出时间限制 00:15:00：可提高 --time，或让作业分段保存进度"}},
        {"failed with an exit code",
         with([](auto& j) { j.State = "FAILED", j.ExitCode = "2:0"; }),
         {"作业失败，退出码 2：请查看错误输出"}},
        {"killed by a signal",
         with([](auto& j) { j.State = "FAILED", j.ExitCode = "0:9"; }),
         {"作业被信号 9 终止：请查看错误输出"}},
        {"everything at once: how it ended first, then at most two more",
         with([](auto& j) {
             // The run is also under a tenth of its limit, but that rule needs COMPLETED, so three
             // hints remain. 10 of 65536 MiB is about 0.015%, hence "<1%".
             j.State = "FAILED", j.ExitCode = "1:0", j.CPUEfficiency = 3, j.TimeLimitSeconds = 86400;
             useMemory(j, 10 * kMiB, 65536 * kMiB);
         }),
         {"作业失败，退出码 1：请查看错误输出", "CPU 利用率 3%：可减少核心数",
          "内存峰值 10M，仅为申请 64G 的 <1%：可减少 --mem"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        for (const EfficiencyHint& hint : efficiencyAdvice(c.job)) texts.push_back(hint.Text);
        EXPECT_EQ(texts, c.texts) << c.what;
    }
}

// The job record's own toJSON embeds the advice, so a caller gets both in one object.
TEST(EfficiencyAdvice, GoesOutWithTheRecord) {
    const auto json = toJSON(with([](auto& j) { j.CPUEfficiency = 10; }));
    // Stops here if the list is empty, because indexing a const json array out of range is
    // undefined.
    ASSERT_EQ(json["advice"].size(), 1u);
    EXPECT_EQ(json["advice"][0]["kind"], "cpu");
    EXPECT_EQ(json["advice"][0]["text"], "CPU 利用率 10%：可减少核心数");
    EXPECT_EQ(json["timeLimitSeconds"], 900);
}

// One case for each path: plain bytes, a decimal below 10, no decimal from 10 up, and a whole
// number in the largest unit.
TEST(EfficiencyAdvice, MemoryFigures) {
    EXPECT_EQ(formatMemory(512), "512B");
    EXPECT_EQ(formatMemory(1536), "1.5K");
    EXPECT_EQ(formatMemory(100LL << 20), "100M");
    EXPECT_EQ(formatMemory(3LL << 40), "3T");
}

}  // namespace
}  // namespace veltra::accounting
