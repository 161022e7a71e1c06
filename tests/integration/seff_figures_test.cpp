// The memory and CPU figures of finished jobs on the local Slurm cluster,
// next to what seff's formula gives for sacct's raw records of the same jobs:
// memory used is the largest step's sum of its tasks' peaks (TRESUsageInTot),
// memory efficiency that of the job's AllocTRES mem, CPU efficiency the steps'
// TotalCPU of elapsed x allocated CPUs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "accounting/slurm_values.hpp"
#include "common/patterns.hpp"
#include "common/shell_quote.hpp"
#include "tests/integration/sftp_fixture.hpp"
#include "tests/support/connected_app.hpp"
#include "tests/support/eventually.hpp"

namespace veltra {
namespace {

using testing::ConnectedApp;
using testing::eventually;
using testing::ScratchDir;

constexpr const char* kHome = "/home/veltra1";

// Each task holds MiB of memory and burns some CPU; the batch script lets a
// step's tasks go only once sstat has had every task sampled (sstat polls the
// step's tasks when asked), so the peaks are in the records whatever the
// machine's speed.
constexpr const char* kHoldTask = R"PY(import os, sys, time
block = bytearray(int(sys.argv[1]) << 20)
block[::4096] = b"1" * len(block[::4096])
sum(i * i for i in range(5000000))
step = os.environ["SLURM_STEP_ID"]
open("ready.%s.%s.%s" % (os.environ["SLURM_JOB_ID"], step, os.environ["SLURM_PROCID"]), "w").close()
for _ in range(6000):
    if os.path.exists("release.%s.%s" % (os.environ["SLURM_JOB_ID"], step)):
        break
    time.sleep(0.05)
)PY";

constexpr const char* kStepScript = R"SH(#!/bin/bash
# step NUMBER TASKS MIB: one srun step whose tasks each hold MIB.
step() {
  srun -n "$2" python3 hold.py "$3" &
  for _ in $(seq 6000); do
    [ "$(ls ready."$SLURM_JOB_ID.$1".* 2>/dev/null | wc -l)" -ge "$2" ] && break
    sleep 0.05
  done
  sstat -n -j "$SLURM_JOB_ID.$1" -o MaxRSS >/dev/null
  touch "release.$SLURM_JOB_ID.$1"
  wait
}
)SH";

// seff's figures from sacct's raw records (--noconvert: memory in bytes).
struct SeffFigures {
    std::int64_t memoryBytes = 0;
    std::int64_t allocatedBytes = 0;
    double cpuSeconds = 0;
    std::int64_t coreSeconds = 0;
    std::int64_t largestTaskPeak = 0;  // the largest MaxRSS of one task
};

std::int64_t tresBytes(const std::string& tres) {
    const auto mem = accounting::findTRESValue(tres, "mem");
    return mem ? accounting::parseSlurmMemory(*mem).value_or(0) : 0;
}

std::map<std::string, SeffFigures> seffOfRawRecords(const std::string& output) {
    std::map<std::string, SeffFigures> figures;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string v; std::getline(fields, v, '|');) f.push_back(v);
        f.resize(7);
        // JobIDRaw|ElapsedRaw|AllocCPUS|TotalCPU|MaxRSS|AllocTRES|TRESUsageInTot
        const std::size_t dot = f[0].find('.');
        if (dot == std::string::npos) {
            SeffFigures& job = figures[f[0]];
            job.allocatedBytes = tresBytes(f[5]);
            job.coreSeconds = std::stoll(f[1]) * std::stoll(f[2]);
            continue;
        }
        SeffFigures& job = figures[f[0].substr(0, dot)];
        job.cpuSeconds += accounting::parseSlurmDuration(f[3]).value_or(0);
        job.memoryBytes = std::max(job.memoryBytes, tresBytes(f[6]));
        if (!f[4].empty()) job.largestTaskPeak = std::max<std::int64_t>(job.largestTaskPeak, std::stoll(f[4]));
    }
    return figures;
}

// The job lasts a second at least, so that it has core seconds to share CPU time with.
std::string submit(ScratchDir& dir, const std::string& options, const std::string& steps) {
    return dir.run("LC_ALL=C sbatch --parsable -o /dev/null " + options + " <<'EOF'\n" + kStepScript + steps +
                   "\nsleep 1\nEOF");
}

TEST(SeffFigures, MemoryAndCPUOfMultiTaskMultiStepAndArrayJobsAgreeWithSeff) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    ScratchDir dir(c, kHome);
    auto conn = c.appConnection();
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE((*conn)->RunWithInput("cat > " + quoteShellWord(dir / "hold.py"), kHoldTask).ok());

    struct Job {
        const char* shape;
        std::string id;  // the accounting id
    };
    std::vector<Job> jobs = {
        {"2 tasks, 600M", submit(dir, "-J seff-two -n 2 --mem=600M", "step 0 2 80")},
        {"2 steps, 2+1 tasks", submit(dir, "-J seff-steps -n 2 --mem=1G", "step 0 2 100\nstep 1 1 50")},
        {"3 tasks, per-CPU mem", submit(dir, "-J seff-three -n 3 --mem-per-cpu=200M", "step 0 3 40")},
    };
    const std::string array = submit(dir, "-J seff-array -n 1 --mem=500M --array=1-2", "step 0 1 100");
    for (const Job& j : jobs) ASSERT_TRUE(patterns::isJobID(j.id)) << j.shape << ": " << j.id;
    ASSERT_TRUE(patterns::isJobID(array)) << array;

    std::string submitted = array;
    for (const Job& j : jobs) submitted += "," + j.id;
    ASSERT_TRUE(eventually([&] { return c.run("LC_ALL=C squeue -h -j " + submitted + " -o %i").empty(); },
                           std::chrono::seconds(240), std::chrono::milliseconds(500)))
        << "the jobs never left the queue";
    // An array's tasks have raw ids of their own, in sacct once the database has the task.
    std::string raw;
    ASSERT_TRUE(eventually([&] {
        raw = c.run("LC_ALL=C sacct -n -X -P -j " + array + "_1 -o JobIDRaw");
        return patterns::isJobID(raw);
    })) << raw;
    jobs.push_back({"array task 1", raw});

    std::map<std::string, accounting::AccountingJob> records;
    ASSERT_TRUE(eventually(
        [&] {
            auto r = c.app().ListAccountingJobs(c.clusterID(), "today");
            if (!r || !r->Available) return false;
            records.clear();
            for (const auto& job : r->Jobs) records[job.ID] = job;
            return std::all_of(jobs.begin(), jobs.end(), [&](const Job& j) {
                return records.contains(j.id) && records[j.id].State == "COMPLETED";
            });
        },
        std::chrono::seconds(60), std::chrono::milliseconds(500)))
        << "the jobs never all completed in sacct";

    std::string ids;
    for (const Job& j : jobs) ids += (ids.empty() ? "" : ",") + j.id;
    const auto seff =
        seffOfRawRecords(c.run("LC_ALL=C sacct --noconvert -n -P -j " + ids +
                               " -o JobIDRaw,ElapsedRaw,AllocCPUS,TotalCPU,MaxRSS,AllocTRES,TRESUsageInTot"));

    std::printf("%-22s %8s %14s %14s %9s %9s %9s %9s\n", "job", "id", "used (ours)", "used (seff)", "mem% ours",
                "mem% seff", "cpu% ours", "cpu% seff");
    for (const Job& j : jobs) {
        SCOPED_TRACE(j.shape);
        ASSERT_TRUE(seff.contains(j.id));
        const SeffFigures& s = seff.at(j.id);
        const accounting::AccountingJob& ours = records[j.id];
        ASSERT_TRUE(ours.MemoryUsedBytes && ours.MemoryEfficiency && ours.CPUEfficiency);
        ASSERT_GT(s.allocatedBytes, 0);
        ASSERT_GT(s.coreSeconds, 0);
        const double seffMemory = static_cast<double>(s.memoryBytes) / static_cast<double>(s.allocatedBytes) * 100;
        const double seffCPU = s.cpuSeconds / static_cast<double>(s.coreSeconds) * 100;
        // seff rounds CPU time to whole seconds; the figure here keeps sacct's milliseconds.
        const double seffRoundedCPU = static_cast<double>(static_cast<std::int64_t>(s.cpuSeconds + 0.5)) /
                                      static_cast<double>(s.coreSeconds) * 100;
        std::printf("%-22s %8s %11" PRId64 " KB %11" PRId64 " KB %8.2f%% %8.2f%% %8.2f%% %8.2f%% (%.2f%% rounded)\n",
                    j.shape, j.id.c_str(), *ours.MemoryUsedBytes / 1024, s.memoryBytes / 1024, *ours.MemoryEfficiency,
                    seffMemory, *ours.CPUEfficiency, seffCPU, seffRoundedCPU);

        // sacct's K figure and its byte figure name the same kibibytes.
        EXPECT_EQ(*ours.MemoryUsedBytes / 1024, s.memoryBytes / 1024);
        EXPECT_NEAR(*ours.MemoryEfficiency, seffMemory, 0.01);
        // sacct prints each TotalCPU in milliseconds: the job's and its steps' sum differ by their rounding.
        EXPECT_NEAR(*ours.CPUEfficiency, seffCPU, 0.005 / static_cast<double>(s.coreSeconds) * 100);
        EXPECT_EQ(*ours.AllocatedMemoryBytes, s.allocatedBytes);
    }
    // With several tasks in a step, the job's figure is their sum, not one task's peak.
    for (std::size_t multiTask = 0; multiTask < 3; ++multiTask) {
        const SeffFigures& s = seff.at(jobs[multiTask].id);
        EXPECT_GT(s.memoryBytes, s.largestTaskPeak * 3 / 2) << jobs[multiTask].shape;
        EXPECT_GT(*records[jobs[multiTask].id].MemoryUsedBytes,
                  accounting::parseSlurmMemory(records[jobs[multiTask].id].MaxRSS).value_or(0) * 3 / 2)
            << jobs[multiTask].shape;
    }
}

}  // namespace
}  // namespace veltra
