/*
 * Checks parsing, JSON output and sorting of job templates on text held in memory. A table of
 * documents goes through parseJobTemplate and has its results compared field by field, for valid
 * and failing input alike. The other tests add a source to parsed templates before converting them
 * to JSON, and sort hand-made templates whose names differ only in letter case.
 */
#include "templates/job_template.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::templates {
namespace {

// A body with both sections, for cases about the front matter.
const std::string kSections = "## 软件环境\n```bash\nmodule load x\n```\n## 运行命令\n```shell\nrun\n```\n";

// One document and everything expected from it. A case names only what differs from the defaults,
// so an omitted field is still checked, as empty or, for the name, as "t". The initializers must
// stay in the order of these members, as C++ requires for designated initializers.
struct ParseCase {
    const char* what;
    std::string fileName = "t.md";
    std::string text{};
    std::string name = "t";
    std::string description{};
    std::string category{};
    std::vector<std::string> tags{};
    std::string instructions{};
    std::string environment{};
    std::string command{};
    std::string error{};  // empty: valid
};

// Failing documents are compared in full as well, which pins down the order of parsing. A missing
// command section still leaves the category "CAE" and the environment "x", whereas the file named
// ".md" keeps no description, because the name is checked before the text is read.
TEST(ParseJobTemplate, DocumentsGiveTheirFieldsOrTheFirstError) {
    // In the case with every key form, the bracketed list gives a, b c and d, and its last comma
    // leaves a blank item that is dropped. The two "-" lines add e and f g, making five tags. The
    // second category then replaces the first and ends the list, so "- not a tag" is ignored.
    const std::vector<ParseCase> cases = {
        {.what = "no front matter",
         .text = "# 使用说明\n\n说明文字\n\n" + kSections,
         .instructions = "# 使用说明\n\n说明文字",
         .environment = "module load x",
         .command = "run"},
        {.what = "front matter with every key form",
         .text = "---\n# a comment\n\nDescription: \"LAMMPS 模板\"\nCATEGORY:  分子动力学 \nunknown: x\n"
                 "Tags: [a, 'b c', \"d\", ]\n- e\n  - 'f g'\ncategory: CAE\n- not a tag\n---\n" +
                 kSections,
         .description = "LAMMPS 模板",
         .category = "CAE",
         .tags = {"a", "b c", "d", "e", "f g"},
         .environment = "module load x",
         .command = "run"},
        {.what = "tags from two keys accumulate; a line without a colon ends the list",
         .text = "---\ntags: x\n- one\ntags:\n- two\nplain line\n- three\n---\n" + kSections,
         .tags = {"one", "two"},
         .environment = "module load x",
         .command = "run"},
        {.what = "quotes: a pair is removed and the rest trimmed, a lone quote stays, a repeated key wins",
         .text = "---\ndescription: ' 分子 动力学 '\ndescription: \"first\"\ncategory: '\n---\n" + kSections,
         .description = "first",
         .category = "'",
         .environment = "module load x",
         .command = "run"},
        {.what = "a description in single quotes",
         .text = "---\ndescription: ' 分子 动力学 '\n---\n" + kSections,
         .description = "分子 动力学",
         .environment = "module load x",
         .command = "run"},
        {.what = "unclosed front matter",
         .text = "---\ndescription: x\n" + kSections,
         .error = "模板元数据缺少结束标记 ---"},
        {.what = "a closing line with blanks around it",
         .text = " --- \ndescription: x\n  ---  \n" + kSections,
         .description = "x",
         .environment = "module load x",
         .command = "run"},
        {.what = "CRLF line ends",
         .text = "---\r\ndescription: x\r\n---\r\n# 使用说明\r\n## 软件环境\r\n```bash\r\na\r\nb\r\n```\r\n"
                 "## 运行命令\r\n```\r\nrun\r\n```\r\n",
         .description = "x",
         .instructions = "# 使用说明",
         .environment = "a\nb",
         .command = "run"},
        {.what = "CR line ends",
         .text = "---\rdescription: x\r---\r## 软件环境\r```\ra\rb\r```\r## 运行命令\r```\rrun\r```",
         .description = "x",
         .environment = "a\nb",
         .command = "run"},
        {.what = "a level-three heading and text before the fence",
         .text = "## 软件环境\n### 说明\n先加载模块：\n```bash\nmodule load y\n```\n## 运行命令\n\n```\nrun\n```\n",
         .environment = "module load y",
         .command = "run"},
        {.what = "a level-two heading before the fence ends the section",
         .text = "## 软件环境\n## 其他\n```bash\nx\n```\n## 运行命令\n```\nrun\n```\n",
         .error = "“软件环境”章节缺少代码块"},
        {.what = "a level-one heading before the fence ends the section",
         .text = "## 软件环境\n```\nx\n```\n## 运行命令\n# 结束\n```\nrun\n```\n",
         .environment = "x",
         .error = "“运行命令”章节缺少代码块"},
        {.what = "a section without any code block",
         .text = "## 软件环境\n```\nx\n```\n## 运行命令\nrun\n",
         .environment = "x",
         .error = "“运行命令”章节缺少代码块"},
        {.what = "a ~~~ block is closed only by ~~~",
         .text = "## 软件环境\n~~~sh\na\n```\nb\n~~~\n## 运行命令\n```\nrun\n```\n",
         .environment = "a\n```\nb",
         .command = "run"},
        {.what = "an unclosed ~~~ block",
         .text = "## 软件环境\n```\n```\n## 运行命令\n~~~\nrun\n```\n",
         .error = "“运行命令”代码块缺少结束标记"},
        {.what = "an empty environment is valid",
         .text = "## 软件环境\n```bash\n```\n## 运行命令\n```\nrun\n```\n",
         .command = "run"},
        {.what = "a command block of blank lines",
         .text = "## 软件环境\n```\nx\n```\n## 运行命令\n```\n\n  \n\t\n```\n",
         .environment = "x",
         .error = "“运行命令”代码块不能为空"},
        {.what = "a missing environment section",
         .text = "# 使用说明\n## 运行命令\n```\nrun\n```\n",
         .instructions = "# 使用说明",
         .error = "缺少“## 软件环境”章节"},
        {.what = "a missing command section keeps the environment",
         .text = "---\ncategory: CAE\n---\n## 软件环境\n```\nx\n```\n",
         .category = "CAE",
         .environment = "x",
         .error = "缺少“## 运行命令”章节"},
        {.what = "instructions end at whichever section comes first",
         .text = "说明\n  ## 运行命令  \n```\nrun\n```\n## 软件环境\n```\nx\n```\n",
         .instructions = "说明",
         .environment = "x",
         .command = "run"},
        {.what = "a file named .md",
         .fileName = ".md",
         .text = "---\ndescription: x\n---\n" + kSections,
         .name = "",
         .error = "模板文件名不能为空"},
        {.what = "the name is trimmed and loses only its last extension",
         .fileName = " ABAQUS Standard.v2.md",
         .text = kSections,
         .name = "ABAQUS Standard.v2",
         .environment = "module load x",
         .command = "run"},
    };
    for (const ParseCase& c : cases) {
        // Adds the case's description to any failure below, which would otherwise show only the
        // shared line of the loop.
        SCOPED_TRACE(c.what);
        const JobTemplate t = parseJobTemplate(c.fileName, c.text);
        // Before setTemplateSource runs, the ID is the file name untouched. For " ABAQUS
        // Standard.v2.md" it keeps the leading blank that the name loses.
        EXPECT_EQ(t.ID, c.fileName);
        EXPECT_EQ(t.Name, c.name);
        EXPECT_EQ(t.Description, c.description);
        EXPECT_EQ(t.Category, c.category);
        EXPECT_EQ(t.Tags, c.tags);
        EXPECT_EQ(t.Instructions, c.instructions);
        // Inner line ends are part of the expected value: the CRLF and CR cases both give "a\nb",
        // and the "~~~" case keeps the "```" line between a and b.
        EXPECT_EQ(t.Environment, c.environment);
        EXPECT_EQ(t.Command, c.command);
        EXPECT_EQ(t.Error, c.error);
        // Validity has no column of its own: a template must be valid exactly when no error is
        // expected.
        EXPECT_EQ(t.Valid, c.error.empty());
    }
}

// Covers both shapes of the JSON object: a valid user template without tags or error, and a failed
// system template that has both.
TEST(ParseJobTemplate, JSONHasThePageKeysWithNullTagsAndNoEmptyError) {
    JobTemplate t = parseJobTemplate("x.md", kSections);
    // Replaces the bare ID "x.md" with "user:x.md" and makes the template editable, since parsing
    // alone sets neither source nor editability.
    setTemplateSource(t, kUserSource, "x.md");
    // Compares parsed values, so key order and spacing do not matter, but an additional key would
    // fail. The expected object has no "error", which proves that an empty one is left out.
    EXPECT_EQ(toJSON(t), nlohmann::json::parse(R"({
        "id": "user:x.md", "name": "x", "description": "", "category": "", "tags": null,
        "instructions": "", "environment": "module load x", "command": "run",
        "source": "user", "editable": true, "valid": true})"));

    // The front matter is closed but nothing follows it, so the tag is parsed and the search for
    // the environment section then fails on an empty body.
    JobTemplate broken = parseJobTemplate("y.md", "---\ntags: [a]\n---\n");
    setTemplateSource(broken, kSystemSource, "y.md");
    // Being const, j cannot gain a key through operator[], so each key looked up below has to
    // exist already.
    const nlohmann::json j = toJSON(broken);
    // The tag read before the error is kept and sent as an array of one element, not as null.
    EXPECT_EQ(j["tags"], nlohmann::json({"a"}));
    EXPECT_EQ(j["error"], "缺少“## 软件环境”章节");
    EXPECT_EQ(j["editable"], false);
    EXPECT_EQ(j["valid"], false);
}

// Checks the three levels of the order in one list: lower-cased name, then source, then the
// position before sorting.
TEST(SortJobTemplates, ByLowerCasedNameThenBuiltInFirstKeepingListingOrder) {
    // Sets just the name and the source, the two fields that sorting reads.
    auto make = [](std::string name, std::string_view source) {
        JobTemplate t;
        t.Name = std::move(name);
        t.Source = std::string(source);
        return t;
    };
    // Three entries share the key "lammps". The system one is listed after a user one on purpose,
    // so keeping the input order alone would not pass.
    std::vector<JobTemplate> templates = {make("lammps", kUserSource), make("Ärger", kSystemSource),
                                          make("b", kSystemSource),    make("LAMMPS", kSystemSource),
                                          make("Lammps", kUserSource), make("a", kUserSource),
                                          make("ärger", kSystemSource)};
    sortJobTemplates(templates);
    std::vector<std::string> order;
    for (const JobTemplate& t : templates) order.push_back(t.Source + ":" + t.Name);
    // "LAMMPS" from the system moves ahead of both user entries, and "lammps" stays before
    // "Lammps" as listed. The names with "Ä" come last because their UTF-8 bytes compare greater
    // than ASCII letters.
    EXPECT_EQ(order, (std::vector<std::string>{"user:a", "system:b", "system:LAMMPS", "user:lammps", "user:Lammps",
                                               "system:Ärger", "system:ärger"}));
}

}  // namespace
}  // namespace veltra::templates
