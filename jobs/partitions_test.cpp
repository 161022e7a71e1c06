/*
 * Checks the order and leniency of the sinfo parser, and the JSON form of a result without
 * partitions.
 */
#include "jobs/partitions.hpp"

#include <gtest/gtest.h>

namespace veltra::jobs {
namespace {

TEST(Sinfo, DefaultRowsFirstThenNameThenState) {
    // Six lines give four rows: "*" has no name left without its star, and "short" has three
    // fields instead of six. The two cpu rows tie on name, so idle comes before mix.
    const auto rows = parseSinfoResources(
        "gpu|up|2-00:00:00|2|idle|0/64/0/64\n"
        "cpu*|up|infinite|3|mix|4/60/0/64\n"
        "cpu*|up|infinite|1|idle|0/16/0/16\n"
        "Zeta|down|1:00:00|1|down|x/y\n"
        "*|up|1|1|idle|1/1/1/1\n"
        "short|up|1\n");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].Name, "cpu");
    EXPECT_EQ(rows[0].State, "idle");
    EXPECT_TRUE(rows[0].Default);
    EXPECT_EQ(rows[1].State, "mix");
    EXPECT_EQ(rows[1].CPUAllocated, 4);
    EXPECT_EQ(rows[1].CPUIdle, 60);
    EXPECT_EQ(rows[1].CPUOther, 0);
    EXPECT_EQ(rows[1].CPUTotal, 64);
    EXPECT_EQ(rows[2].Name, "Zeta");  // byte order: upper case first
    // "x/y" holds no numbers, so the row stays with all four figures at 0.
    EXPECT_EQ(rows[2].CPUAllocated + rows[2].CPUIdle + rows[2].CPUOther + rows[2].CPUTotal, 0);
    EXPECT_EQ(rows[3].Name, "gpu");
    EXPECT_FALSE(rows[3].Default);
    EXPECT_EQ(rows[3].Nodes, 2);
    EXPECT_TRUE(parseSinfoResources("").empty());
}

TEST(Sinfo, ResultJSONAlwaysHasAList) {
    const auto j = toJSON(ClusterResources{false, "sinfo 资源信息暂不可用: x", {}});
    EXPECT_EQ(j["partitions"], nlohmann::json::array());
    EXPECT_EQ(j["available"], false);
}

}  // namespace
}  // namespace veltra::jobs
