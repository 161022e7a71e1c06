// The job list's parsing: 10,000 lines of squeue and 10,000 of sacct (half of
// them jobs squeue lists too, as when a queue's jobs are also in the
// history), parsed and merged as ListJobs does, median of the rounds. The
// figure is the thread's CPU time: on a machine others share, the wall-clock
// time of a 50 ms task is mostly the wait for a core (it is shown too).
//   parse_jobs [rounds]
#include <time.h>

#include <string>

#include "bench/bench_rows.hpp"
#include "jobs/job_list.hpp"

namespace {

using namespace veltra::bench;
constexpr int kLines = 10'000;

double threadCPUMillis() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// squeue's lines for the queue's jobs 100000.. and sacct's for the jobs from
// 100000 + kLines / 2 on, in the columns and order of their command lines.
std::pair<std::string, std::string> fixture() {
    std::string queue, history;
    const char* states[] = {"RUNNING", "PENDING", "COMPLETING"};
    for (int i = 0; i < kLines; ++i) {
        const std::string id =
            std::to_string(100'000 + i) + (i < kLines / 2 && i % 7 == 0 ? "_" + std::to_string(i % 5) : "");
        queue += id + "|job-" + std::to_string(i) + "|" + states[i % 3] + "|1:02:03|2-00:00:00|compute|" +
                 std::to_string(1 + i % 4) + "|" + std::to_string(4 * (1 + i % 8)) +
                 (i % 3 == 1 ? "|(Priority)\n" : "|node" + std::to_string(i % 16) + "\n");
        const std::string past = std::to_string(100'000 + kLines / 2 + i);
        history += past + "|hist-" + std::to_string(i) + "|" + (i % 2 == 0 ? "COMPLETED" : "FAILED") +
                   "|00:10:00|1-00:00:00|compute|1|8|node" + std::to_string(i % 16) + "\n";
    }
    return {queue, history};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = roundsArgument(argc, argv, 11);
    const auto [queue, history] = fixture();
    std::vector<double> cpu, wall;
    std::size_t listed = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const double startCPU = threadCPUMillis();
        const auto jobs = veltra::jobs::mergeJobLists(veltra::jobs::parseJobs(queue), veltra::jobs::parseJobs(history));
        cpu.push_back(threadCPUMillis() - startCPU);
        wall.push_back(secondsSince(start) * 1000);
        listed = jobs.size();
    }
    if (listed != kLines + kLines / 2) {
        std::fprintf(stderr, "listed %zu jobs, expected %d\n", listed, kLines + kLines / 2);
        return 1;
    }
    const double took = median(cpu);
    printRow({"ListJobs: parse and merge 10,000 squeue + 10,000 sacct lines (CPU time)",
              figure(took, "ms") + " (wall " + figure(median(wall), "ms") + ")", "—", std::nullopt, "< 50 ms",
              took < 50});
    return 0;
}
