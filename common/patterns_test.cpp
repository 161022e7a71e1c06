/*
 * Runs the compiled patterns over tables of strings to take and to refuse. RE2::PartialMatch may
 * match inside a longer text, so for the job, partition and memory patterns it is their own ^ and
 * $ that force the whole string to fit. The version pattern has no such anchors and is searched
 * for within a text, with its captured numbers compared too.
 */
#include "common/patterns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::patterns {
namespace {

TEST(Patterns, AcceptAndRefuse) {
    struct Case {
        // A reference, since an RE2 object cannot be copied; the patterns live at namespace scope
        // and outlast the table.
        const RE2& pattern;
        std::string text;
        bool matches;
    };
    const std::vector<Case> cases = {
        {jobID(), "18", true},
        {jobID(), "20_3", true},
        {jobID(), "7+1", true},
        {jobID(), "20_3+1", true},
        {jobID(), "20_[1-3]", false},
        {jobID(), "18\n", false},
        {jobID(), "18;id", false},
        {jobID(), "", false},
        {jobID(), "18.batch", false},
        {jobName(), "job-1.x_y", true},
        {jobName(), std::string(64, 'a'), true},
        {jobName(), std::string(65, 'a'), false},
        {jobName(), "a b", false},
        {jobName(), "作业", false},
        {partition(), "cpu,debug", true},
        {partition(), "cpu debug", false},
        {partition(), "", false},
        {memory(), "4G", true},
        {memory(), "100", true},
        {memory(), "0G", false},
        {memory(), "4GB", false},
        {memory(), "4g", false},
    };
    for (const Case& c : cases) EXPECT_EQ(RE2::PartialMatch(c.text, c.pattern), c.matches) << c.text;
}

TEST(Patterns, SlurmVersion) {
    struct Case {
        std::string text;
        bool matches;
        std::string major, minor, patch;
    };
    const std::vector<Case> cases = {
        {"slurm 22.05.8", true, "22", "05", "8"}, {"slurm-wlm 22.05.8", true, "22", "05", "8"},
        {"SLURM 20.11", true, "20", "11", ""},    {"warning: x\nslurm 19.05.0\n", true, "19", "05", "0"},
        {"slurm-foo 22.05.8", false, "", "", ""}, {"myslurm 22.05.8", false, "", "", ""},
        {"slurm22.05", false, "", "", ""},
    };
    for (const Case& c : cases) {
        std::string major, minor, patch;
        // Captured as strings, so "05" keeps its zero; the patch group left out in "SLURM 20.11"
        // comes back empty.
        EXPECT_EQ(RE2::PartialMatch(c.text, slurmVersion(), &major, &minor, &patch), c.matches) << c.text;
        if (c.matches) {
            EXPECT_EQ(major, c.major);
            EXPECT_EQ(minor, c.minor);
            EXPECT_EQ(patch, c.patch);
        }
    }
}

}  // namespace
}  // namespace veltra::patterns
