/*
 * Checks the rules for a job submission one stage at a time: parsing the form, validating and
 * normalising the request, building the batch script and composing the shell command that stores
 * and submits it. Most request and script tests start from one accepted request and change a few
 * fields, so a failure points at those fields. Messages, script text and shell text are compared
 * literally, so a change of wording, line order or quoting in the code under test has to be made
 * here too. Everything works on strings and structs in memory; no cluster or connection takes
 * part.
 */
#include "jobs/submission.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::jobs {
namespace {

// The accepted baseline. 2 nodes × 4 tasks per node gives exactly the 8 tasks asked for, so the
// total sits at its upper limit: one task more is refused, while raising either factor keeps it
// valid. Time limit, memory, working directory, environment, array and dependency stay unset,
// which the script tests rely on when they look for left-out lines.
SubmitJobRequest valid() {
    SubmitJobRequest r;
    r.ClusterID = "c1";
    r.JobName = "job";
    r.Partition = "cpu";
    r.Nodes = 2;
    r.TasksPerNode = 4;
    r.Tasks = 8;
    r.CPUsPerTask = 1;
    r.Command = "srun hostname";
    return r;
}

// Each case breaks or stretches the baseline and names the exact message expected. Where a request
// breaks several rules, the message shows which check reports first: with 0 nodes the product 0 ×
// 4 is also below the 8 tasks, yet the node message must win.
TEST(Validation, ChecksInOrderWithExactMessages) {
    // The three examples quoted in this message, and the three in the dependency message below,
    // also appear among the accepted cases, so the advice given to a user is itself tested.
    const std::string kBadArray = "作业数组格式无效，例如 1-100%10、1,3,5-7 或 0-15:4";
    const std::string kBadDependency = "作业依赖格式无效，例如 afterok:123:456、afterany:123_4 或 singleton";
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything; a value a
        // case needs has to be written inside its body.
        void (*change)(SubmitJobRequest&);
        std::string message;  // empty: accepted
    };
    // Limits are tested from both sides where it matters: 64 and 65 characters, 10000 and 10001
    // nodes, 4096 and 4097 tasks per node, 1024 and 1025 CPUs. The working directory with a NUL is
    // built with an explicit length of 4, because a plain literal would end at the NUL and leave
    // the acceptable path /a. Array and dependency cases include inner line feeds, since both
    // values become #SBATCH lines and a line feed would start a new line in the script.
    const std::vector<Case> cases = {
        {"64-character name", [](SubmitJobRequest& r) { r.JobName = std::string(64, 'a'); }, ""},
        {"name with spaces around", [](SubmitJobRequest& r) { r.JobName = "  a.b_c-d \t"; }, ""},
        {"65-character name", [](SubmitJobRequest& r) { r.JobName = std::string(65, 'a'); },
         "作业名称只能包含字母、数字、点、下划线和短横线，最长 64 字符"},
        {"empty name", [](SubmitJobRequest& r) { r.JobName = " "; },
         "作业名称只能包含字母、数字、点、下划线和短横线，最长 64 字符"},
        {"name with a space", [](SubmitJobRequest& r) { r.JobName = "a b"; },
         "作业名称只能包含字母、数字、点、下划线和短横线，最长 64 字符"},
        {"non-ASCII name", [](SubmitJobRequest& r) { r.JobName = "作业"; },
         "作业名称只能包含字母、数字、点、下划线和短横线，最长 64 字符"},
        {"name first, even with everything else wrong",
         [](SubmitJobRequest& r) {
             // Throws away the baseline's partition and command as well, so the name message can
             // only appear if the name is checked before them.
             r = SubmitJobRequest{};
             r.JobName = "bad name";
         },
         "作业名称只能包含字母、数字、点、下划线和短横线，最长 64 字符"},
        {"partition list", [](SubmitJobRequest& r) { r.Partition = "cpu,gpu"; }, ""},
        {"blank partition", [](SubmitJobRequest& r) { r.Partition = "  "; }, "必须选择一个正确的队列分区"},
        {"partition with a space", [](SubmitJobRequest& r) { r.Partition = "cpu gpu"; }, "分区名称格式无效"},
        {"bad time", [](SubmitJobRequest& r) { r.TimeLimit = "1-24:00:00"; },
         "运行时间格式无效，例如 01:00:00 或 2-00:00:00"},
        {"0 nodes", [](SubmitJobRequest& r) { r.Nodes = 0; }, "节点数量必须在 1 到 10000 之间"},
        {"10001 nodes", [](SubmitJobRequest& r) { r.Nodes = 10001; }, "节点数量必须在 1 到 10000 之间"},
        {"10000 nodes", [](SubmitJobRequest& r) { r.Nodes = 10000; }, ""},
        {"0 tasks per node", [](SubmitJobRequest& r) { r.TasksPerNode = 0; }, "每节点任务数必须在 1 到 4096 之间"},
        {"4097 tasks per node", [](SubmitJobRequest& r) { r.TasksPerNode = 4097; },
         "每节点任务数必须在 1 到 4096 之间"},
        {"4096 tasks per node", [](SubmitJobRequest& r) { r.TasksPerNode = 4096; }, ""},
        {"9 tasks on 2x4", [](SubmitJobRequest& r) { r.Tasks = 9; },
         "总任务数必须大于 0，且不能超过节点数 × 每节点任务数"},
        {"0 tasks", [](SubmitJobRequest& r) { r.Tasks = 0; }, "总任务数必须大于 0，且不能超过节点数 × 每节点任务数"},
        {"0 CPUs", [](SubmitJobRequest& r) { r.CPUsPerTask = 0; }, "每任务线程数必须在 1 到 1024 之间"},
        {"1025 CPUs", [](SubmitJobRequest& r) { r.CPUsPerTask = 1025; }, "每任务线程数必须在 1 到 1024 之间"},
        {"1024 CPUs", [](SubmitJobRequest& r) { r.CPUsPerTask = 1024; }, ""},
        {"memory 1024", [](SubmitJobRequest& r) { r.Memory = "1024"; }, ""},
        {"memory 0G", [](SubmitJobRequest& r) { r.Memory = "0G"; }, "内存格式无效，例如 4G 或 1024M"},
        {"memory 04G", [](SubmitJobRequest& r) { r.Memory = "04G"; }, "内存格式无效，例如 4G 或 1024M"},
        {"memory 4GB", [](SubmitJobRequest& r) { r.Memory = "4GB"; }, "内存格式无效，例如 4G 或 1024M"},
        {"memory 1.5G", [](SubmitJobRequest& r) { r.Memory = "1.5G"; }, "内存格式无效，例如 4G 或 1024M"},
        {"memory 4 G", [](SubmitJobRequest& r) { r.Memory = "4 G"; }, "内存格式无效，例如 4G 或 1024M"},
        {"work dir with a line feed", [](SubmitJobRequest& r) { r.WorkDir = "/home/u/a\nb"; },
         "工作目录包含不支持的字符"},
        {"work dir with a NUL", [](SubmitJobRequest& r) { r.WorkDir = std::string("/a\0b", 4); },
         "工作目录包含不支持的字符"},
        {"work dir with a quote", [](SubmitJobRequest& r) { r.WorkDir = "/home/u/\"x\\"; }, ""},
        {"blank command", [](SubmitJobRequest& r) { r.Command = " \n\t\r\n"; }, "请输入运行命令"},
        {"array 1-100%10", [](SubmitJobRequest& r) { r.Array = "1-100%10"; }, ""},
        {"array 1,3,5-7", [](SubmitJobRequest& r) { r.Array = "1,3,5-7"; }, ""},
        {"array 0-15:4", [](SubmitJobRequest& r) { r.Array = "0-15:4"; }, ""},
        {"array 7", [](SubmitJobRequest& r) { r.Array = "7"; }, ""},
        {"array 0-15:4,20,30-40%2", [](SubmitJobRequest& r) { r.Array = "0-15:4,20,30-40%2"; }, ""},
        {"array 1-", [](SubmitJobRequest& r) { r.Array = "1-"; }, kBadArray},
        {"array -3", [](SubmitJobRequest& r) { r.Array = "-3"; }, kBadArray},
        {"array 1-3%", [](SubmitJobRequest& r) { r.Array = "1-3%"; }, kBadArray},
        {"array 1,,3", [](SubmitJobRequest& r) { r.Array = "1,,3"; }, kBadArray},
        {"array 1-3:2:1", [](SubmitJobRequest& r) { r.Array = "1-3:2:1"; }, kBadArray},
        {"array 1 -3", [](SubmitJobRequest& r) { r.Array = "1 -3"; }, kBadArray},
        {"array with an inner line feed", [](SubmitJobRequest& r) { r.Array = "1-3\n5"; }, kBadArray},
        {"array 1-3 and a quote", [](SubmitJobRequest& r) { r.Array = "1-3\""; }, kBadArray},
        {"array 1-3'", [](SubmitJobRequest& r) { r.Array = "1-3'"; }, kBadArray},
        {"array a-b", [](SubmitJobRequest& r) { r.Array = "a-b"; }, kBadArray},
        {"array 1-1000000000", [](SubmitJobRequest& r) { r.Array = "1-1000000000"; }, kBadArray},
        {"dependency afterok:123", [](SubmitJobRequest& r) { r.Dependency = "afterok:123"; }, ""},
        {"dependency afterok:123:456", [](SubmitJobRequest& r) { r.Dependency = "afterok:123:456"; }, ""},
        {"dependency afterany:123_4", [](SubmitJobRequest& r) { r.Dependency = "afterany:123_4"; }, ""},
        {"dependency afternotok:10_1:11", [](SubmitJobRequest& r) { r.Dependency = "afternotok:10_1:11"; }, ""},
        {"dependency singleton", [](SubmitJobRequest& r) { r.Dependency = "singleton"; }, ""},
        {"dependency afterok", [](SubmitJobRequest& r) { r.Dependency = "afterok"; }, kBadDependency},
        {"dependency afterok:", [](SubmitJobRequest& r) { r.Dependency = "afterok:"; }, kBadDependency},
        {"dependency afterok:12a", [](SubmitJobRequest& r) { r.Dependency = "afterok:12a"; }, kBadDependency},
        {"dependency afterok:123_", [](SubmitJobRequest& r) { r.Dependency = "afterok:123_"; }, kBadDependency},
        {"dependency afterok:123+1", [](SubmitJobRequest& r) { r.Dependency = "afterok:123+1"; }, kBadDependency},
        {"dependency after:123", [](SubmitJobRequest& r) { r.Dependency = "after:123"; }, kBadDependency},
        {"dependency afterok:1,afterany:2", [](SubmitJobRequest& r) { r.Dependency = "afterok:1,afterany:2"; },
         kBadDependency},
        {"dependency afterok:1 2", [](SubmitJobRequest& r) { r.Dependency = "afterok:1 2"; }, kBadDependency},
        {"dependency with a directive after a line feed",
         [](SubmitJobRequest& r) { r.Dependency = "afterok:1\n#SBATCH --mem=1"; }, kBadDependency},
        {"dependency SINGLETON", [](SubmitJobRequest& r) { r.Dependency = "SINGLETON"; }, kBadDependency},
        {"bad array and dependency",
         [](SubmitJobRequest& r) {
             // Both fields are malformed on their own; expecting the array message fixes that the
             // array is reported before the dependency.
             r.Array = "1-";
             r.Dependency = "afterok";
         },
         kBadArray},
    };
    // The request is rebuilt for each case, so no change leaks into the next one.
    for (const Case& c : cases) {
        SubmitJobRequest r = valid();
        c.change(r);
        const Validated v = validateAndNormalizeSubmission(r);
        // An empty message marks a case that must be accepted. The failure text reads the error
        // only when the status holds one.
        if (c.message.empty()) {
            EXPECT_TRUE(v.status.ok()) << c.what << ": " << (v.status.ok() ? "" : v.status.error().message());
        } else {
            // The next line reads the error, so this has to stop the test when the request was
            // wrongly accepted; the remaining cases are then not run.
            ASSERT_FALSE(v.status.ok()) << c.what;
            EXPECT_EQ(v.status.error().message(), c.message) << c.what;
        }
    }
}

// Surrounding spaces and tabs are removed from the single-value fields, and the memory unit is
// raised to upper case, so " 4g " becomes "4G". The working directory and the command come back
// byte for byte, because whitespace can be part of a path or of a script.
TEST(Validation, NormalisesTrimmedFieldsAndUpperCasesMemory) {
    SubmitJobRequest r = valid();
    r.JobName = " job ";
    r.Partition = "\tcpu ";
    r.TimeLimit = " 30 ";
    r.Memory = " 4g ";
    r.WorkDir = " /home/u ";
    r.Command = "  run  \n";
    r.Array = " 1-3 ";
    r.Dependency = "\tsingleton ";
    const Validated v = validateAndNormalizeSubmission(r);
    ASSERT_TRUE(v.status.ok());
    EXPECT_EQ(v.request.JobName, "job");
    EXPECT_EQ(v.request.Partition, "cpu");
    EXPECT_EQ(v.request.TimeLimit, "30");
    EXPECT_EQ(v.request.Memory, "4G");
    EXPECT_EQ(v.request.Array, "1-3");
    EXPECT_EQ(v.request.Dependency, "singleton");
    EXPECT_EQ(v.request.WorkDir, " /home/u ");  // kept exactly as given
    EXPECT_EQ(v.request.Command, "  run  \n");
}

// Calls the time check directly, without the trimming that validation does first: " 30" is refused
// here, while the request above with " 30 " passes as "30". Likewise an empty text is refused
// here, though a request that leaves the time limit unset is accepted.
TEST(TimeLimit, SlurmForms) {
    // The leading field may exceed its usual range, as in 75:30 and 100:00:00, because nothing
    // larger stands before it to carry into.
    for (const char* ok : {"30", "30:00", "01:00:00", "100:00:00", "2-00:00:00", "1-12", "1-12:30", "75:30", "0"}) {
        EXPECT_TRUE(isValidSlurmTimeLimit(ok)) << ok;
    }
    // Fields after the first are bounded: 10:60 has too many seconds, 00:60:00 too many minutes,
    // and 1-24:00:00 has 24 hours after a day count. The last value consists of digits only but is
    // too large for a 64-bit integer.
    for (const char* bad : {"", "1-24:00:00", "00:60:00", "10:60", "1:2:3:4", "1-2-3", "-5", "1-", ":30", "+5", "1.5",
                            "UNLIMITED", " 30", "1-1:2:3:4", "99999999999999999999"}) {
        EXPECT_FALSE(isValidSlurmTimeLimit(bad)) << bad;
    }
}

// Leading zeros are allowed, so "007" gives 7. The largest signed 64-bit value is accepted and the
// next one up is refused instead of wrapping round. The result is an optional, and an empty one
// compares unequal to any number, so the first three checks also prove that a value came back.
TEST(ParseNonNegativeInt, DigitsOnlyWithinInt64) {
    EXPECT_EQ(parseNonNegativeInt("0"), 0);
    EXPECT_EQ(parseNonNegativeInt("007"), 7);
    EXPECT_EQ(parseNonNegativeInt("9223372036854775807"), INT64_MAX);
    // The last entry is a digit outside ASCII, encoded in several bytes; it must not count as a
    // digit. Signs and spaces are refused too, so callers have to trim first.
    for (const char* bad : {"", "9223372036854775808", "-1", "+1", " 1", "1 ", "1e3", "١"}) {
        EXPECT_FALSE(parseNonNegativeInt(bad).has_value()) << bad;
    }
}

// Compares the whole script, which fixes the order of the directives, the blank lines and the
// banners at once. The percent sign in the directory stays single in --chdir but is doubled in
// --output and --error, where sbatch expands patterns: %%u stands for a literal %u, while %j is
// left for sbatch to replace with the job id.
TEST(Script, FullScriptBytes) {
    SubmitJobRequest r = valid();
    r.TimeLimit = "01:00:00";
    r.Memory = "4G";
    // Holds a space, quotes, a backslash and a percent sign to exercise every escape together.
    // submitJob refuses a resolved path with a backslash, so that escape is reached only by
    // calling the builder directly.
    r.WorkDir = "/home/u/run \"a\"\\b %u";
    // The text already ends in a line feed, and the expected script shows two empty lines after
    // it, against one when there is no environment.
    r.Environment = "module load gcc\n";
    // Given without a line feed at the end; the script must still finish with one.
    r.Command = "srun ./app";
    EXPECT_EQ(buildJobScript(r),
              "#!/bin/bash\n"
              "#SBATCH --nodes=2\n"
              "#SBATCH --ntasks-per-node=4\n"
              "#SBATCH --ntasks=8\n"
              "#SBATCH --cpus-per-task=1\n"
              "#SBATCH --partition=cpu\n"
              "#SBATCH --job-name=job\n"
              "#SBATCH --time=01:00:00\n"
              "#SBATCH --mem=4G\n"
              "#SBATCH --chdir=\"/home/u/run \\\"a\\\"\\\\b %u\"\n"
              "#SBATCH --output=\"/home/u/run \\\"a\\\"\\\\b %%u/job.%j.out\"\n"
              "#SBATCH --error=\"/home/u/run \\\"a\\\"\\\\b %%u/job.%j.err\"\n"
              "\n"
              "##############################################\n"
              "#          Software Environment              #\n"
              "##############################################\n"
              "set -o pipefail\n"
              "module load gcc\n"
              "\n"
              "\n"
              "##############################################\n"
              "#               Run job                      #\n"
              "##############################################\n"
              "srun ./app\n");
}

// Searches for four consecutive lines as one text, so the test fails if another line slips in
// between or their order changes.
TEST(Script, ArrayAndDependencyLinesFollowTheMemoryLine) {
    SubmitJobRequest r = valid();
    r.Memory = "4G";
    r.Array = "1-100%10";
    r.Dependency = "afterok:123_4:456";
    r.WorkDir = "/home/u";
    const std::string s = buildJobScript(r);
    EXPECT_NE(s.find("#SBATCH --mem=4G\n"
                     "#SBATCH --array=1-100%10\n"
                     "#SBATCH --dependency=afterok:123_4:456\n"
                     "#SBATCH --chdir=\"/home/u\"\n"),
              std::string::npos)
        << s;
    // With the dependency gone, --chdir must follow --array directly: neither an empty
    // --dependency= nor a blank line may remain.
    r.Dependency.clear();
    EXPECT_NE(buildJobScript(r).find("#SBATCH --array=1-100%10\n#SBATCH --chdir="), std::string::npos);
}

// An unset option must leave no directive behind, since a value-less one would still be read by
// sbatch.
TEST(Script, OptionalLinesAreLeftOut) {
    SubmitJobRequest r = valid();
    // Whitespace alone counts as no environment, so the pipefail line is followed by one empty
    // line and the next banner.
    r.Environment = " \n\t";
    const std::string s = buildJobScript(r);
    EXPECT_EQ(s.find("--time"), std::string::npos);
    EXPECT_EQ(s.find("--mem"), std::string::npos);
    EXPECT_EQ(s.find("--chdir"), std::string::npos);
    EXPECT_EQ(s.find("--array"), std::string::npos);
    EXPECT_EQ(s.find("--dependency"), std::string::npos);
    // Without a working directory the log names are relative and carry no quotes.
    EXPECT_NE(s.find("#SBATCH --output=job.%j.out\n#SBATCH --error=job.%j.err\n"), std::string::npos);
    EXPECT_NE(s.find("set -o pipefail\n\n####"), std::string::npos);
    EXPECT_EQ(s.find('\r'), std::string::npos);
    std::size_t banners = 0;
    // Walks the script line by line; the condition itself sets the end of each line, and the start
    // then moves one past the line feed.
    for (std::size_t start = 0, end; (end = s.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = s.substr(start, end - start);
        // Picks out banner borders by "##" and banner titles by "#  ", which leaves out the
        // #!/bin/bash and #SBATCH lines.
        if (line.rfind("##", 0) == 0 || line.rfind("#  ", 0) == 0) {
            EXPECT_EQ(line.size(), 46u) << line;
            ++banners;
        }
    }
    // Two banners of three lines each: border, title, border.
    EXPECT_EQ(banners, 6u);
}

// A single quote in a path closes the quoted text, adds an escaped quote and opens it again, so
// o'k turns into o'\''k. The byte count must equal the third argument, here 321; otherwise the
// script is removed and the shell exits with 1 before it reaches sbatch, so a script cut short in
// transfer is not submitted. The umask comes first so that the directory and the script are
// created for the owner alone.
TEST(SubmissionCommand, QuotesBothPathsAndChecksTheScriptSize) {
    EXPECT_EQ(
        submissionShellCommand("/home/o'k/.corvane-client/jobs/d", "/home/o'k/.corvane-client/jobs/d/job.sh", 321),
        "umask 077 && mkdir -p '/home/o'\\''k/.corvane-client/jobs/d'"
        " && { cat > '/home/o'\\''k/.corvane-client/jobs/d/job.sh'"
        " && test \"$(wc -c < '/home/o'\\''k/.corvane-client/jobs/d/job.sh')\" -eq 321"
        " || { rm -f '/home/o'\\''k/.corvane-client/jobs/d/job.sh'; exit 1; }; }"
        " && cd '/home/o'\\''k/.corvane-client/jobs/d' && LC_ALL=C sbatch --parsable job.sh");
}

// The order matters: escaping quotes first would add a backslash that the second step doubles,
// turning a" into a\\" and ending the quoted text early. An empty value still gives a pair of
// quotes.
TEST(DirectiveQuote, EscapesBackslashesThenQuotes) {
    EXPECT_EQ(slurmDirectiveQuote(""), "\"\"");
    EXPECT_EQ(slurmDirectiveQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

// Parsing looks at types, not at meaning: the first request has no partition and still parses,
// leaving such rules to validation. A field of the wrong JSON type is refused, not converted, as
// with nodes given as the text "2" or array given as the number 3.
TEST(Request, ParsesTheFormAndRefusesWrongTypes) {
    auto r = parseSubmitJobRequest({{"clusterId", "c"}, {"jobName", "j"}, {"nodes", 2}, {"command", "x"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->Nodes, 2);
    EXPECT_EQ(r->Command, "x");
    EXPECT_EQ(r->Array, "");  // a request of an older page has neither
    EXPECT_EQ(r->Dependency, "");
    EXPECT_FALSE(parseSubmitJobRequest({{"nodes", "2"}}).ok());
    auto both = parseSubmitJobRequest({{"array", "1-3"}, {"dependency", "singleton"}});
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(both->Array, "1-3");
    EXPECT_EQ(both->Dependency, "singleton");
    EXPECT_FALSE(parseSubmitJobRequest({{"array", 3}}).ok());
}

}  // namespace
}  // namespace veltra::jobs
