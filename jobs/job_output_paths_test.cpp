/*
 * Runs the parsers on sample scontrol and sacct text, then the whole search against scripted
 * commands, so no cluster is needed. The early tests pin down one step at a time: reading a
 * record, filling in patterns, and choosing a sacct line. The last one joins them and follows the
 * fallbacks between commands. Results are flattened to single strings, so that one comparison
 * covers a whole record or location and a failure shows all of it.
 */
#include "jobs/job_output_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scripted_commands.hpp"

namespace veltra::jobs {
namespace {

using namespace std::chrono_literals;
using namespace veltra::testing;

// scontrol show job as Slurm 22.05 prints it (shortened to the lines that matter).
constexpr const char* kCustomOutput =
    "JobId=1817 JobName=wrap\n"
    "   UserId=veltra1(1001) GroupId=veltra1(1001) MCS_label=N/A\n"
    "   JobState=RUNNING Reason=None Dependency=(null)\n"
    "   NodeList=node1\n"
    "   BatchHost=node1\n"
    "   WorkDir=/home/veltra1/probe\n"
    "   StdErr=/home/veltra1/probe/out-1817-veltra1-wrap-%N.txt\n"
    "   StdIn=/dev/null\n"
    "   StdOut=/home/veltra1/probe/out-1817-veltra1-wrap-%N.txt\n"
    "   Power=";
// An array's master ID: one record per task, the task that holds the raw ID first.
constexpr const char* kArrayTasks =
    "JobId=1818 ArrayJobId=1818 ArrayTaskId=2 JobName=wrap\n"
    "   UserId=veltra1(1001) GroupId=veltra1(1001) MCS_label=N/A\n"
    "   BatchHost=node1\n"
    "   WorkDir=/home/veltra1/probe\n"
    "   StdErr=/home/veltra1/probe/slurm-1818_2.out\n"
    "   StdOut=/home/veltra1/probe/slurm-1818_2.out\n"
    "\n"
    "JobId=1820 ArrayJobId=1818 ArrayTaskId=1 JobName=wrap\n"
    "   UserId=veltra1(1001) GroupId=veltra1(1001) MCS_label=N/A\n"
    "   BatchHost=node1\n"
    "   WorkDir=/home/veltra1/probe\n"
    "   StdErr=/home/veltra1/probe/slurm-1818_1.out\n"
    "   StdOut=/home/veltra1/probe/slurm-1818_1.out";

// Joins the nine fields with bars. Empty fields show up as neighbouring bars:
// "9|||u|bash||/home/u||" has no array IDs, no batch host and no paths.
std::string fieldsOf(const JobOutputRecord& j) {
    return j.JobID + "|" + j.ArrayJobID + "|" + j.ArrayTaskID + "|" + j.UserName + "|" + j.JobName + "|" + j.BatchHost +
           "|" + j.WorkDir + "|" + j.Stdout + "|" + j.Stderr;
}

TEST(JobOutputRecord, ScontrolsRecordGivesTheIDsAndBothPaths) {
    struct Case {
        const char* name;
        std::string output;
        std::string fields;
    };
    // The array sample holds task 2 before task 1, so the expected "1818|1818|2" proves that the
    // first record is taken and the second one does not leak into it. The samples also put StdErr
    // before StdOut, so the lookup cannot depend on their order. In the last case both names are
    // only the tail of longer ones, and the paths must stay empty.
    const std::vector<Case> cases = {
        {"a job with -o naming its own file", kCustomOutput,
         "1817|||veltra1|wrap|node1|/home/veltra1/probe|/home/veltra1/probe/out-1817-veltra1-wrap-%N.txt|"
         "/home/veltra1/probe/out-1817-veltra1-wrap-%N.txt"},
        {"the first record of an array's tasks", kArrayTasks,
         "1818|1818|2|veltra1|wrap|node1|/home/veltra1/probe|/home/veltra1/probe/slurm-1818_2.out|"
         "/home/veltra1/probe/slurm-1818_2.out"},
        {"paths and a name keep their blanks",
         "JobId=7 JobName=my run\n   UserId=u(5)\n   WorkDir=/home/u/a b\n   StdErr=/home/u/a b/e 7.txt\n"
         "   StdIn=/dev/null\n   StdOut=/home/u/a b/o 7.txt\n   Power=",
         "7|||u|my run||/home/u/a b|/home/u/a b/o 7.txt|/home/u/a b/e 7.txt"},
        {"relative paths are in the working directory; no StdErr means the StdOut",
         "JobId=8 JobName=r\n   WorkDir=/home/u/w\n   StdOut=logs/o.txt",
         "8||||r||/home/u/w|/home/u/w/logs/o.txt|"
         "/home/u/w/logs/o.txt"},
        {"an interactive job has no files",
         "JobId=9 JobName=bash\n   UserId=u(5)\n   WorkDir=/home/u\n   Power=", "9|||u|bash||/home/u||"},
        {"a key inside a longer key is not it", "JobId=10 JobName=x\n   XStdOut=/tmp/no\n   OldWorkDir=/tmp",
         "10||||x||||"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fieldsOf(parseJobOutputRecord(c.output)), c.fields);
    }
}

TEST(JobOutputPattern, FillsInWhatScontrolLeaves) {
    JobOutputRecord plain;
    plain.JobID = "1817";
    plain.UserName = "veltra1";
    plain.JobName = "wrap";
    // The task starts as a copy of the plain job and changes only the IDs, so it shares the user
    // and job name.
    JobOutputRecord task = plain;
    task.JobID = "1820";
    task.ArrayJobID = "1818";
    task.ArrayTaskID = "7";
    struct Case {
        const char* pattern;
        // A reference, so both records have to outlive the table.
        const JobOutputRecord& job;
        std::string path;
    };
    // The task has the raw ID 1820, array ID 1818 and task ID 7, all different, so a mixed-up
    // field shows in the result. "%A_%a-%3a" must give "1818_7-007". For the plain job, %A falls
    // back to 1817 and %a to the large number Slurm prints outside arrays. "%q" and the closing
    // "%5" come through untouched, while "%%" shrinks to one sign.
    const std::vector<Case> cases = {
        {"/h/out-%N.txt", plain, "/h/out-vm.txt"},
        {"/h/arr-%A_%a-%3a.txt", task, "/h/arr-1818_7-007.txt"},
        {"/h/%A-%a", plain, "/h/1817-4294967294"},
        {"/h/%j-%8j-%J", plain, "/h/1817-00001817-1817.batch"},
        {"/h/%u.%x.%s.%t.%2n", plain, "/h/veltra1.wrap.batch.0.00"},
        {"/h/100%%-%q-%5", plain, "/h/100%-%q-%5"},
        {"/h/trailing%", plain, "/h/trailing%"},
        {"/h/lit\\eral-%j", plain, "/h/literal-%j"},
        {"/h/no-pattern.out", task, "/h/no-pattern.out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(expandOutputPattern(c.pattern, c.job, "vm"), c.path);
    }
    EXPECT_TRUE(namesNodeHost("/h/%N.out"));
    // A width before N is accepted but pads nothing, so the path still depends on the host.
    EXPECT_TRUE(namesNodeHost("/h/%2N.out"));
    // Here the first two signs form an escaped percent and N is plain text. In the next check the
    // backslash makes the whole path literal.
    EXPECT_FALSE(namesNodeHost("/h/%%N.out"));
    EXPECT_FALSE(namesNodeHost("/h/\\%N.out"));
    EXPECT_FALSE(namesNodeHost("/h/slurm-7.out"));
}

TEST(FinishedJob, SacctsLineByIDOrRawIDAndTheDefaultName) {
    EXPECT_EQ(finishedJobCommand("1818_1"), "LC_ALL=C sacct -X -n -P -j '1818_1' -o JobIDRaw,JobID,WorkDir");
    // Task 1 has a raw ID of its own, 1820, while task 2 carries the array's ID 1818. Asking for
    // "1818" therefore finds task 2 by its raw ID and names its file slurm-1818_2.out.
    const std::string tasks = "1820|1818_1|/home/u/probe\n1818|1818_2|/home/u/probe";
    struct Case {
        const char* name;
        std::string output;
        const char* jobID;
        std::string path;  // "" for none
    };
    // For "30+1" the part from the plus sign on is dropped from the file name. The directory
    // "/home/u/a|b" must survive the splitting with its bar.
    const std::vector<Case> cases = {
        {"a job", "1817|1817|/home/u/probe", "1817", "/home/u/probe/slurm-1817.out"},
        {"an array task by its array ID", tasks, "1818_1", "/home/u/probe/slurm-1818_1.out"},
        {"an array task by its raw ID", tasks, "1820", "/home/u/probe/slurm-1818_1.out"},
        {"the array's master ID is the task that holds it", tasks, "1818", "/home/u/probe/slurm-1818_2.out"},
        {"a heterogeneous component writes the job's file", "30|30+1|/home/u/h", "30+1", "/home/u/h/slurm-30.out"},
        {"a working directory with a bar", "5|5|/home/u/a|b", "5", "/home/u/a|b/slurm-5.out"},
        {"no line of the job", "1817|1817|/home/u/probe", "99", ""},
        {"nothing", "", "99", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto job = parseFinishedJob(c.output, c.jobID);
        // An empty string can only mean that no record was found, since a default path contains at
        // least "slurm-" and ".out".
        EXPECT_EQ(job ? defaultOutputPath(*job) : "", c.path);
    }
}

// Gives three distinct shapes: the failure's text, "none: " with the message, or both paths with a
// blank between them.
std::string locationOf(const Result<JobOutputLocation>& l) {
    if (!l) return failureText(l.error());
    return l->Stdout.empty() ? "none: " + l->Message : l->Stdout + " " + l->Stderr;
}

TEST(LocateJobOutput, ScontrolThenSacctAndEveryFailure) {
    // Built with the same functions the search uses, so these cases are about which commands run
    // and what follows from the replies, not about their wording.
    const std::string show = jobOutputRecordCommand("1817");
    const std::string node = nodeHostCommand("node1");
    const std::string sacct = finishedJobCommand("1817");
    const std::string invalid = "slurm_load_jobs error: Invalid job id specified";
    const std::string unknown = "none: Slurm 中已查不到该作业，无法确定日志文件路径。";
    struct Case {
        const char* name;
        std::vector<ScriptedCommand> script;
        std::string outcome;
    };
    // Each script lists the expected commands with their replies. A timed-out node query still
    // yields paths, with node1 in place of the host name, because that lookup is optional. A
    // time-out of scontrol ends the search without sacct, since it says nothing about the job,
    // while an exit code of 1 leads on to sacct. There, empty output and a refusal both mean
    // unknown, but a lost connection is an error.
    const std::vector<Case> cases = {
        {"scontrol's paths, %N as the node's host name",
         {{show, kCustomOutput}, {node, "NodeName=node1 Arch=x86_64 NodeHostName=vm Version=22.05.8"}},
         "/home/veltra1/probe/out-1817-veltra1-wrap-vm.txt /home/veltra1/probe/out-1817-veltra1-wrap-vm.txt"},
        {"a node without a host name of its own is its name",
         {{show, kCustomOutput}, {node, timedOut(3s)}},
         "/home/veltra1/probe/out-1817-veltra1-wrap-node1.txt /home/veltra1/probe/out-1817-veltra1-wrap-node1.txt"},
        {"no %N, no node asked",
         {{show, "JobId=1817 JobName=a\n   StdErr=/home/u/e.txt\n   StdOut=/home/u/o.txt"}},
         "/home/u/o.txt /home/u/e.txt"},
        {"an interactive job",
         {{show, "JobId=1817 JobName=bash\n   WorkDir=/home/u"}},
         "none: 该作业没有输出文件（例如交互式作业），无法读取日志。"},
        {"a finished job: sacct's working directory",
         {{show, exitedWith(1, invalid)}, {sacct, "1817|1817|/home/u/run"}},
         "/home/u/run/slurm-1817.out /home/u/run/slurm-1817.out"},
        {"a job neither knows", {{show, exitedWith(1, invalid)}, {sacct, ""}}, unknown},
        {"sacct without accounting",
         {{show, exitedWith(1, invalid)}, {sacct, exitedWith(1, "Slurm accounting storage is disabled")}},
         unknown},
        {"scontrol times out",
         {{show, timedOut(3s)}},
         "timeout: 定位作业日志失败: 远端命令执行超过 3 秒，请检查集群状态"},
        {"the connection is lost before sacct",
         {{show, exitedWith(1, invalid)}, {sacct, connectionLost()}},
         "closed: 定位作业日志失败: SSH 连接已中断: 连接被重置"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new script runner for each case, so no replies carry over from the one before.
        ScriptedCommands cluster(c.script);
        EXPECT_EQ(locationOf(locateJobOutput(cluster, "1817", 3s)), c.outcome);
        // The limit applies to each command in full; it is not shared out or reduced for the
        // second one.
        for (const auto& sent : cluster.sent()) EXPECT_EQ(sent.limit, 3s);
    }
}

}  // namespace
}  // namespace veltra::jobs
