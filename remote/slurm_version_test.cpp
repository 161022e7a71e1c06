/*
 * Checks parsing and the minimum together on texts that hold a version, then checks that near
 * misses are refused with the text quoted back.
 */
#include "remote/slurm_version.hpp"

#include <gtest/gtest.h>

#include "common/utf8.hpp"

namespace veltra::remote {
namespace {

TEST(SlurmVersion, ParsesAndChecksTheMinimum) {
    struct Case {
        std::string text;
        SlurmVersion version;
        std::string refusal;  // empty: accepted
    };
    // 19.05.0 and 19.04.1 sit on either side of the minimum. A missing patch counts as 0, case
    // does not matter, and a warning line before the version is passed over.
    const std::vector<Case> cases = {
        {"slurm 19.05.0", {19, 5, 0}, ""},
        {"slurm-wlm 22.05.8\n", {22, 5, 8}, ""},
        {"SLURM 20.11", {20, 11, 0}, ""},
        {"warning: x\nslurm 23.02.1", {23, 2, 1}, ""},
        {"slurm 19.04.1", {19, 4, 1}, "当前 Slurm 19.04.1 低于客户端支持的最低版本 19.05"},
        {"slurm 18.08.9", {18, 8, 9}, "当前 Slurm 18.08.9 低于客户端支持的最低版本 19.05"},
    };
    for (const Case& c : cases) {
        auto v = parseSlurmVersion(c.text);
        ASSERT_TRUE(v.ok()) << c.text;
        EXPECT_EQ(*v, c.version) << c.text;
        Status ok = checkMinimumSlurm(*v);
        EXPECT_EQ(ok ? "" : ok.error().message(), c.refusal) << c.text;
    }
}

TEST(SlurmVersion, RefusesOtherHyphenatedWordsAndNoise) {
    // The name has to match as a whole word, and "slurm 22" fails for want of a minor number.
    for (const std::string text : {"slurm-foo 22.05.8", " slurm-wlmx 22.05 ", "xslurm 22.05", "slurm_1 20.11",
                                   "slurm 22", "", "version 22.05.8"}) {
        auto v = parseSlurmVersion(text);
        ASSERT_FALSE(v.ok()) << text;
        EXPECT_EQ(v.error().message(), "无法识别 Slurm 版本: " + std::string(utf8::trimSpace(text)));
    }
}

}  // namespace
}  // namespace veltra::remote
