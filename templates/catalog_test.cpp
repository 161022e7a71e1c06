/*
 * Checks the catalogue on two levels: the templates really compiled in, and small made-up lists
 * that pin down filtering, sorting and merging. Results are mostly compared as lists of IDs, which
 * show source, file name and order at once. The readers passed in are lambdas that count their
 * calls, so the tests also see when user templates must not be fetched. The shell text of the
 * built-in templates is given to bash for a syntax check.
 */
#include "templates/catalog.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace veltra::templates {
namespace {

std::vector<std::string> idsOf(const std::vector<JobTemplate>& templates) {
    std::vector<std::string> ids;
    for (const JobTemplate& t : templates) ids.push_back(t.ID);
    return ids;
}

// Sorted without regard to case: "Matlab" comes before "MS" because "a" precedes "s". Plain byte
// order would put the capital "S" first.
const std::vector<std::string> kBuiltInOrder = {"system:ABACUS.md",   "system:ABAQUS Standard.md", "system:Comsol.md",
                                                "system:Fluent.md",   "system:Gaussian.md",        "system:Gromacs.md",
                                                "system:LAMMPS.md",   "system:Matlab.md",          "system:MS.md",
                                                "system:OpenFOAM.md", "system:StarCCM+.md",        "system:VASP.md"};

// Whether bash accepts the text as a script without running it.
bool bashParses(const std::string& script, std::string& complaint) {
    // mkstemp writes the final name into this array, so it cannot be a constant. The file is
    // created here, closed, and opened again by name.
    char path[] = "/tmp/veltra-template-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    ::close(fd);
    // The temporary stream is destroyed at the end of the statement, which flushes the script
    // before bash reads it.
    std::ofstream(path) << script;
    // bash reports syntax errors on standard error, while popen gives only standard output; hence
    // the redirection.
    std::FILE* p = ::popen(("bash -n " + std::string(path) + " 2>&1").c_str(), "r");
    complaint.clear();
    char buffer[256];
    while (p != nullptr && std::fgets(buffer, sizeof buffer, p) != nullptr) complaint += buffer;
    // pclose waits for bash and gives its status. A popen that failed counts as a rejected script.
    const int status = p == nullptr ? -1 : ::pclose(p);
    std::remove(path);
    return status == 0;
}

TEST(BuiltInTemplates, TheTwelveAreValidAndSortedByLowerCasedName) {
    const std::vector<JobTemplate> templates = builtInJobTemplates();
    EXPECT_EQ(idsOf(templates), kBuiltInOrder);
    for (const JobTemplate& t : templates) {
        SCOPED_TRACE(t.ID);
        EXPECT_TRUE(t.Valid) << t.Error;
        EXPECT_EQ(t.Source, "system");
        EXPECT_FALSE(t.Editable);
        EXPECT_EQ(t.Description, t.Name + " 多节点并行计算模板");
        ASSERT_EQ(t.Tags.size(), 3u);
        EXPECT_EQ(t.Tags[1], "CPU");
        EXPECT_EQ(t.Tags[2], "MPI");
        EXPECT_EQ(t.Instructions.rfind("# 使用说明\n", 0), 0u);
        EXPECT_NE(t.Instructions.find("提交前请修改："), std::string::npos);
        EXPECT_NE(t.Instructions.find("`JOBNAME`"), std::string::npos);
        // Intel MPI starts its own processes on every node.
        EXPECT_NE(t.Environment.find("unset I_MPI_PMI_LIBRARY"), std::string::npos);
        EXPECT_NE(t.Environment.find("export I_MPI_JOB_RESPECT_PROCESS_PLACEMENT=0"), std::string::npos);
        // The MS template has the unset line too, but not as its first one.
        if (t.Name != "MS") {
            EXPECT_EQ(t.Environment.rfind("unset I_MPI_PMI_LIBRARY", 0), 0u);
        }
        // The form puts the environment before the command in one bash script.
        std::string complaint;
        EXPECT_TRUE(bashParses(t.Environment + "\n" + t.Command + "\n", complaint)) << complaint;
    }
    EXPECT_EQ(templates[1].Category, "CAE");
}

TEST(ListJobTemplates, TakesMarkdownFilesOfAnyCaseAndKeepsListingOrderForEqualNames) {
    // About the least that counts as valid: the environment block may be empty, while the command
    // block holds one line.
    const std::string body = "## 软件环境\n```\n```\n## 运行命令\n```\nrun\n```\n";
    // README.txt is left out for its extension and old/c.md for its slash. "b.md" and "B.md" are
    // equal once lower-cased, so they keep the order they have here.
    const std::vector<EmbeddedFile> files = {{"b.md", body, ""},     {"README.txt", body, ""},
                                             {"Vasp.MD", body, ""},  {"a.md", "no sections", ""},
                                             {"old/c.md", body, ""}, {"B.md", body, ""}};
    const std::vector<JobTemplate> templates = listJobTemplates(files);
    EXPECT_EQ(idsOf(templates),
              (std::vector<std::string>{"system:a.md", "system:b.md", "system:B.md", "system:Vasp.MD"}));
    // A document that fails to parse still gets an entry, marked as invalid, instead of vanishing
    // from the list.
    EXPECT_FALSE(templates[0].Valid);
    EXPECT_EQ(templates[3].Name, "Vasp");
    EXPECT_TRUE(templates[3].Valid);
}

JobTemplate userTemplate(const std::string& fileName) {
    JobTemplate t = parseJobTemplate(fileName, "## 软件环境\n```\n```\n## 运行命令\n```\nrun\n```\n");
    setTemplateSource(t, kUserSource, fileName);
    return t;
}

TEST(ListAvailableJobTemplates, UserTemplatesJoinTheBuiltInOnesOrExplainWhyNot) {
    // Shared by both readers through a reference and set back to zero for each case.
    int reads = 0;
    const UserTemplateReader lammps = [&reads]() -> Result<std::vector<JobTemplate>> {
        ++reads;
        return std::vector<JobTemplate>{userTemplate("zeta.md"), userTemplate("lammps.md")};
    };
    const UserTemplateReader failing = [&reads]() -> Result<std::vector<JobTemplate>> {
        ++reads;
        return Error(".veltra/job-templates 必须是用户目录中的普通目录");
    };
    struct Case {
        const char* what;
        std::string clusterID;
        UserTemplateReader reader;
        bool available;
        std::string warning;
        int reads;
    };
    // The blank cluster ID comes with a working reader, and zero reads show that it is not called.
    const std::vector<Case> cases = {
        {"no cluster selected", " ", lammps, false, "", 0},
        {"a cluster that is not connected", "c1", nullptr, false, "当前集群尚未连接，只展示系统模板。", 0},
        {"user templates that cannot be read", "c1", failing, false,
         "用户模板暂时无法读取：.veltra/job-templates 必须是用户目录中的普通目录", 1},
        {"user templates read", "c1", lammps, true, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reads = 0;
        const JobTemplateCatalog catalog = listAvailableJobTemplates(c.clusterID, c.reader);
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(catalog.UserTemplatesAvailable, c.available);
        EXPECT_EQ(catalog.Warning, c.warning);
        EXPECT_EQ(catalog.UserDirectory, "$HOME/.veltra/job-templates");
        std::vector<std::string> expected = kBuiltInOrder;
        if (c.available) {
            // Lower-cased, the user's file name equals that of the built-in at index 6. Built-ins
            // are listed first and equal names keep their order, so it lands at index 7. "zeta"
            // sorts after "vasp" and goes last.
            expected.insert(expected.begin() + 7, "user:lammps.md");  // right after system:LAMMPS.md
            expected.push_back("user:zeta.md");
        }
        EXPECT_EQ(idsOf(catalog.Templates), expected);
    }
}

TEST(ListAvailableJobTemplates, JSONOmitsAnEmptyWarning) {
    const nlohmann::json quiet = toJSON(listAvailableJobTemplates("", nullptr));
    EXPECT_FALSE(quiet.contains("warning"));
    EXPECT_EQ(quiet["templates"].size(), 12u);
    EXPECT_EQ(quiet["userTemplatesAvailable"], false);
    EXPECT_EQ(quiet["userDirectory"], "$HOME/.veltra/job-templates");
    // The same missing reader does give a warning once a cluster is named.
    EXPECT_EQ(toJSON(listAvailableJobTemplates("c1", nullptr))["warning"], "当前集群尚未连接，只展示系统模板。");
}

}  // namespace
}  // namespace veltra::templates
