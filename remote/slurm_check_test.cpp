/*
 * Runs checkSlurm against a scripted reply to the check command, either output or an error, and
 * compares the result as one string.
 */
#include "remote/slurm_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "remote/slurm_version.hpp"
#include "tests/support/scripted_commands.hpp"

namespace veltra::remote {
namespace {

using namespace std::chrono_literals;
using namespace veltra::testing;

TEST(SlurmCheck, PassesOnARecentSlurmAndSaysWhyOtherwise) {
    const std::string prefix = "SSH 已连接，但 Slurm 环境检查失败: ";
    struct Case {
        const char* name;
        // A value is scripted as the command's output, an error as its failure.
        Result<std::string> reply;
        std::string outcome;  // the check's output, or its failure's text
    };
    // Expected failures begin with the kind of the error. A wrapped time-out still reads "timeout:
    // ", so wrapping has to keep the kind and put the prefix before the message. The last two
    // replies are successful commands that the version steps refuse, hence "other: " and no
    // prefix.
    const std::vector<Case> cases = {
        {"a recent Slurm", std::string("slurm 23.02.7"), "slurm 23.02.7"},
        {"Debian's package", std::string("slurm-wlm 22.05.8"), "slurm-wlm 22.05.8"},
        {"a command missing", exitedWith(127, "缺少 Slurm 命令: sbatch"),
         "exit: " + prefix + "缺少 Slurm 命令: sbatch"},
        {"squeue fails silently", exitedWith(1), "exit: " + prefix + "远端进程以退出码 1 结束"},
        {"the check times out", timedOut(12s), "timeout: " + prefix + "远端命令执行超过 12 秒，请检查集群状态"},
        {"the connection is lost", connectionLost(), "closed: " + prefix + "SSH 连接已中断: 连接被重置"},
        {"no version in the reply", std::string("squeue: odd"), "other: 无法识别 Slurm 版本: squeue: odd"},
        {"too old", std::string("slurm 18.08.9"), "other: 当前 Slurm 18.08.9 低于客户端支持的最低版本 19.05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCommands cluster({c.reply ? ScriptedCommand(kSlurmCheckCommand, *c.reply)
                                          : ScriptedCommand(kSlurmCheckCommand, c.reply.error())});
        auto checked = checkSlurm(cluster, 12s);
        EXPECT_EQ(checked ? *checked : failureText(checked.error()), c.outcome);
        // The caller's limit has to reach the command unchanged.
        EXPECT_EQ(cluster.sent().at(0).limit, 12s);
    }
}

}  // namespace
}  // namespace veltra::remote
