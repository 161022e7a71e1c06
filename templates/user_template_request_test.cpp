/*
 * Pins down how a template request becomes a file name and a Markdown document: the checks, the
 * in-place clean-up, the exact text rendered and the parse that reads it back. The tests that need
 * a valid request start from request() and change just the fields they are about, so an outcome
 * can be traced to that change. Messages are compared word for word, because they are what tells
 * one refusal from another. The JSON parse is tested apart from the checks: it accepts a request
 * without a command or cluster, which the later steps refuse.
 */
#include "templates/user_template_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::templates {
namespace {

// Valid as it stands: a cluster, a name and a command are enough, and the fields left empty are
// optional.
CreateUserJobTemplateRequest request() {
    CreateUserJobTemplateRequest r;
    r.ClusterID = "c1";
    r.Name = "LAMMPS";
    r.Command = "mpirun lmp_mpi -in in.lj";
    return r;
}

// Counts units, not bytes: repeat("模", 80) is 80 characters but 240 bytes of UTF-8, which is how
// the cases below show that the limits count characters.
std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

struct ValidateCase {
    const char* what;
    void (*change)(CreateUserJobTemplateRequest&);
    std::string result;  // the file name, or the error message
};

TEST(ValidateUserTemplateRequest, ChecksInOrderAndGivesTheFileName) {
    // Several rows depend on cleaning coming before the check. " LAMMPS.md " is trimmed, loses its
    // extension and gets ".md" back; "run .MD" also loses the space left before the extension. The
    // long description is 100 characters, a run of white space that shrinks to one space, and 99
    // more, so exactly 200. In the last row the command alone fills the byte limit, and the
    // headings and fences around it push the document over.
    const std::vector<ValidateCase> cases = {
        {"a plain name", [](auto&) {}, "LAMMPS.md"},
        {"the extension is not doubled", [](auto& r) { r.Name = " LAMMPS.md "; }, "LAMMPS.md"},
        {"an upper-case extension", [](auto& r) { r.Name = "run .MD"; }, "run.md"},
        {"only the last extension goes", [](auto& r) { r.Name = "v1.2.md"; }, "v1.2.md"},
        {"80 Chinese characters", [](auto& r) { r.Name = repeat("模", 80); }, repeat("模", 80) + ".md"},
        {"a blank name", [](auto& r) { r.Name = " \t"; }, "请输入模板名称"},
        {"only an extension", [](auto& r) { r.Name = ".md"; }, "请输入模板名称"},
        {"a slash", [](auto& r) { r.Name = "a/b"; }, "模板名称不能包含路径、换行或以点号开头"},
        {"a backslash", [](auto& r) { r.Name = "a\\b"; }, "模板名称不能包含路径、换行或以点号开头"},
        {"a leading dot", [](auto& r) { r.Name = ".hidden"; }, "模板名称不能包含路径、换行或以点号开头"},
        {"dot dot", [](auto& r) { r.Name = ".."; }, "模板名称不能包含路径、换行或以点号开头"},
        {"a line break", [](auto& r) { r.Name = "a\nb"; }, "模板名称不能包含路径、换行或以点号开头"},
        {"a carriage return", [](auto& r) { r.Name = "a\rb"; }, "模板名称不能包含路径、换行或以点号开头"},
        {"a NUL", [](auto& r) { r.Name = std::string("a\0b", 3); }, "模板名称不能包含路径、换行或以点号开头"},
        {"81 characters", [](auto& r) { r.Name = repeat("a", 81); }, "模板名称不能超过 80 个字符"},
        {"a description of 200 after cleaning",
         [](auto& r) { r.Description = "  " + repeat("说", 100) + " \n\t " + repeat("明", 99); }, "LAMMPS.md"},
        {"a description of 201", [](auto& r) { r.Description = repeat("说", 201); }, "模板说明不能超过 200 个字符"},
        {"a category of 41", [](auto& r) { r.Category = repeat("c", 41); }, "模板分类不能超过 40 个字符"},
        {"twelve tags", [](auto& r) { r.Tags.assign(12, "t"); }, "LAMMPS.md"},
        {"thirteen tags, some blank",
         [](auto& r) {
             r.Tags.assign(10, "t");
             // Ten real tags and three blank ones make 13, which is refused: the count is taken
             // before blank tags are dropped.
             r.Tags.insert(r.Tags.end(), {" ", "", "\n"});
         },
         "模板标签不能超过 12 个"},
        {"a tag of 31",
         [](auto& r) {
             // The first tag is within the limit, so the check has to look past it to find the one
             // of 31 characters.
             r.Tags = {"ok", repeat("标", 31)};
         },
         "单个模板标签不能超过 30 个字符"},
        {"a reserved heading in the instructions", [](auto& r) { r.Instructions = "说明\n  ## 运行命令 \n文字"; },
         "使用说明中不能包含“## 软件环境”或“## 运行命令”标题"},
        {"the same words under a level-three heading", [](auto& r) { r.Instructions = "### 运行命令\n### 软件环境"; },
         "LAMMPS.md"},
        {"a blank command", [](auto& r) { r.Command = " \r\n\t"; }, "请输入运行命令"},
        {"a fence line in the command", [](auto& r) { r.Command = "echo a\n  ```\necho b"; },
         "软件环境和运行命令中不能包含 Markdown 代码块标记"},
        {"a tilde fence in the environment", [](auto& r) { r.Environment = "~~~bash"; },
         "软件环境和运行命令中不能包含 Markdown 代码块标记"},
        {"backticks inside a line", [](auto& r) { r.Command = "echo ```"; }, "LAMMPS.md"},
        {"the command heading in the environment",
         [](auto& r) { r.Environment = "module load x\n## 运行命令\nmodule load y"; },
         "软件环境中不能包含“## 运行命令”这一行"},
        {"the environment heading in the command", [](auto& r) { r.Command = "## 软件环境\nrun"; }, "LAMMPS.md"},
        {"a document over 1 MiB", [](auto& r) { r.Command = repeat("x", kMaxUserTemplateBytes); },
         "模板内容不能超过 1 MiB"},
    };
    for (const ValidateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new request for each row, since both the change and the validation write to it.
        CreateUserJobTemplateRequest r = request();
        c.change(r);
        const auto fileName = validateUserTemplateRequest(r);
        // One column serves both outcomes: the file name on success, the message on refusal.
        EXPECT_EQ(fileName ? *fileName : fileName.error().message(), c.result);
        if (!fileName) {
            EXPECT_TRUE(fileName.error().is(ErrorKind::InvalidArgument));
        }
    }
}

TEST(ValidateUserTemplateRequest, NormalisesTheRequestInPlace) {
    CreateUserJobTemplateRequest r = request();
    r.Name = "  My Run.md ";
    r.Description = " 多节点\n\n  分子   动力学 ";
    r.Category = "\tCAE ";
    // Two of the four tags survive. Tags that are empty after cleaning are dropped, and the
    // ideographic space U+3000 counts as white space too.
    r.Tags = {"  CPU  ", " ", "big   iron", "\u3000"};
    // The CRLF between the lines becomes one LF, while the breaks at both ends, lone CRs included,
    // are trimmed away.
    r.Instructions = "\r\n第一行\r\n第二行\r\r";
    r.Environment = "\n module load x \r\n";
    r.Command = "run\r\n";
    ASSERT_TRUE(validateUserTemplateRequest(r).ok());
    // The stored name has no extension; only the returned file name carries ".md".
    EXPECT_EQ(r.Name, "My Run");
    EXPECT_EQ(r.Description, "多节点 分子 动力学");
    EXPECT_EQ(r.Category, "CAE");
    EXPECT_EQ(r.Tags, (std::vector<std::string>{"CPU", "big iron"}));
    EXPECT_EQ(r.Instructions, "第一行\n第二行");
    EXPECT_EQ(r.Environment, "module load x");
    EXPECT_EQ(r.Command, "run");
}

TEST(RenderUserJobTemplate, WritesTheDocumentLineByLine) {
    CreateUserJobTemplateRequest full = request();
    full.Description = "说明";
    full.Category = "CAE";
    full.Tags = {"CPU", "MPI"};
    full.Instructions = "准备输入文件";
    full.Environment = "module load lammps";
    EXPECT_EQ(renderUserJobTemplate(full),
              "---\ndescription: 说明\ncategory: CAE\ntags:\n  - CPU\n  - MPI\n---\n"
              "\n# 使用说明\n\n准备输入文件\n"
              "\n## 软件环境\n\n```bash\nmodule load lammps\n```\n"
              "\n## 运行命令\n\n```bash\nmpirun lmp_mpi -in in.lj\n```\n");
    // Empty metadata and instructions leave out their keys and their section, but the front matter
    // lines stay, and so does the environment section, with an empty line in its fence.
    EXPECT_EQ(renderUserJobTemplate(request()),
              "---\n---\n"
              "\n## 软件环境\n\n```bash\n\n```\n"
              "\n## 运行命令\n\n```bash\nmpirun lmp_mpi -in in.lj\n```\n");
}

TEST(PrepareUserJobTemplate, TheDocumentReadsBackAsTheRequest) {
    CreateUserJobTemplateRequest r = request();
    r.Name = "LAMMPS.md";
    r.Description = "'引号 说明'";
    r.Category = "分子动力学";
    r.Tags = {"\"CPU\"", "MPI"};
    r.Instructions = "### 输入\n准备 in.lj";
    // The environment may contain its own heading: inside the fence it is content, and the parser
    // must not start a new section there.
    r.Environment = "module load lammps\n## 软件环境";
    auto prepared = prepareUserJobTemplate(r);
    ASSERT_TRUE(prepared.ok()) << prepared.error().message();
    EXPECT_EQ(prepared->fileName, "LAMMPS.md");
    const JobTemplate& t = prepared->parsed;
    EXPECT_EQ(t.ID, "user:LAMMPS.md");
    EXPECT_EQ(t.Source, "user");
    EXPECT_TRUE(t.Editable);
    EXPECT_TRUE(t.Valid);
    EXPECT_EQ(t.Name, "LAMMPS");
    EXPECT_EQ(t.Description, "引号 说明");  // a value in a pair of quotes loses them
    EXPECT_EQ(t.Category, "分子动力学");
    EXPECT_EQ(t.Tags, (std::vector<std::string>{"CPU", "MPI"}));
    // The heading written by the renderer stays in the parsed instructions, so this field reads
    // back longer than it was sent.
    EXPECT_EQ(t.Instructions, "# 使用说明\n\n### 输入\n准备 in.lj");
    EXPECT_EQ(t.Environment, "module load lammps\n## 软件环境");
    EXPECT_EQ(t.Command, "mpirun lmp_mpi -in in.lj");
}

TEST(PrepareUserJobTemplate, RefusesWithoutAClusterBeforeCheckingTheRest) {
    CreateUserJobTemplateRequest r = request();
    r.ClusterID = "  ";
    // Both the cluster and the name are unusable here; getting the cluster's message proves which
    // check runs first.
    r.Name = "";
    auto prepared = prepareUserJobTemplate(r);
    ASSERT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.error().message(), "请先选择并连接集群");
}

TEST(ParseCreateUserJobTemplateRequest, ReadsThePageKeys) {
    auto r = parseCreateUserJobTemplateRequest(nlohmann::json::parse(R"({
        "clusterId": "c1", "name": "n", "description": "d", "category": "c", "tags": ["a", "b"],
        "instructions": "i", "environment": "e", "command": "x"})"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->ClusterID, "c1");
    EXPECT_EQ(r->Name, "n");
    EXPECT_EQ(r->Description, "d");
    EXPECT_EQ(r->Category, "c");
    EXPECT_EQ(r->Tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r->Instructions, "i");
    EXPECT_EQ(r->Environment, "e");
    EXPECT_EQ(r->Command, "x");

    // Null counts as no tags, and absent keys are no error at this stage.
    auto noTags = parseCreateUserJobTemplateRequest(nlohmann::json::parse(R"({"name": "n", "tags": null})"));
    ASSERT_TRUE(noTags.ok());
    EXPECT_TRUE(noTags->Tags.empty());
    // A single element that is not text refuses the whole list; it is neither skipped nor
    // converted.
    auto badTags = parseCreateUserJobTemplateRequest(nlohmann::json::parse(R"({"tags": ["a", 1]})"));
    ASSERT_FALSE(badTags.ok());
    EXPECT_EQ(badTags.error().message(), "字段 tags 无效：应为文本列表");
}

}  // namespace
}  // namespace veltra::templates
