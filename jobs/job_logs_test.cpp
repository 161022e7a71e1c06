/*
 * Checks how SFTP errors, recorded paths and results turn into what the log view receives. It
 * builds errors and results directly and needs no SFTP connection, so readRemoteJobLog is not
 * exercised here.
 */
#include "jobs/job_logs.hpp"

#include <gtest/gtest.h>

namespace veltra::jobs {
namespace {

TEST(JobLogs, ErrorsBecomeStatuses) {
    struct Case {
        Error error;
        const char* status;
        const char* message;
    };
    // Codes 2 and 10 both count as not found, while 4 falls through to the general status. The
    // wrapped error shows that a prefix added by Error::wrap leaves the kind, and so the status,
    // unchanged.
    const Case cases[] = {
        {remote::sftpStatusError(2), "missing", "标准输出文件不存在，可能尚未生成，或已被用户/管理员删除。"},
        {remote::sftpStatusError(10), "missing", "标准输出文件不存在，可能尚未生成，或已被用户/管理员删除。"},
        {remote::sftpStatusError(3), "permission_denied", "标准输出文件存在，但当前 SSH 用户没有读取权限。"},
        {remote::sftpStatusError(4), "unavailable", "暂时无法读取标准输出文件，请稍后重试。"},
        {Error("连接已断开", ErrorKind::ConnectionClosed), "unavailable", "暂时无法读取标准输出文件，请稍后重试。"},
        {Error::wrap("x: ", remote::sftpStatusError(2)), "missing",
         "标准输出文件不存在，可能尚未生成，或已被用户/管理员删除。"},
    };
    for (const Case& c : cases) {
        const JobLogFile f = jobLogFileError("/home/u/a.out", c.error, kStdoutLabel);
        EXPECT_EQ(f.Status, c.status) << c.error.message();
        EXPECT_EQ(f.Message, c.message);
        EXPECT_EQ(f.Path, "/home/u/a.out");
        EXPECT_EQ(f.Content, "");
    }
    // The label appears inside the sentence, so the other label must change the text.
    EXPECT_EQ(jobLogFileError("p", remote::sftpStatusError(4), kStderrLabel).Message,
              "暂时无法读取错误输出文件，请稍后重试。");
}

// A recorded path wins over the directory and ID; the suffix only matters for the default name.
TEST(JobLogs, RecordedPathsOrSlurmDefaults) {
    EXPECT_EQ(jobLogPath("run/a.7.out", "x", "7", ".out"), "run/a.7.out");
    EXPECT_EQ(jobLogPath("", ".corvane-client/jobs/d", "7", ".out"), ".corvane-client/jobs/d/slurm-7.out");
    EXPECT_EQ(jobLogPath("", ".corvane-client/jobs/d", "7", ".err"), ".corvane-client/jobs/d/slurm-7.err");
}

TEST(JobLogs, UnavailableJSON) {
    const auto j = toJSON(JobLogResult{false, "Slurm 中已查不到该作业，无法确定日志文件路径。", {}, {}});
    EXPECT_EQ(j["available"], false);
    EXPECT_EQ(j["message"], "Slurm 中已查不到该作业，无法确定日志文件路径。");
    // Files that were never looked at still appear as objects with four empty strings, not as
    // null.
    EXPECT_EQ(j["stdout"], (nlohmann::json{{"path", ""}, {"status", ""}, {"message", ""}, {"content", ""}}));
    EXPECT_TRUE(j.contains("stderr"));
}

}  // namespace
}  // namespace veltra::jobs
