// The job-template catalogue through App against the test cluster.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/random_id.hpp"
#include "common/shell_quote.hpp"
#include "tests/support/connected_app.hpp"

namespace veltra {
namespace {

using testing::ConnectedApp;
namespace tc = testing::cluster;

// Puts a user template on the cluster, by a shell command or by the bound call, and checks what
// the catalogue and the JSON answers make of it. The tests that write use a random name and delete
// the file before they check the listing. Checks without a connection come last, since the remote
// steps before them need one.
TEST(JobTemplateCatalog, TheConnectedClusterAddsItsUserTemplates) {
    VELTRA_REQUIRE_CLUSTER();
    // veltra2, whose template directory no other test writes to.
    ConnectedApp c(tc::kUser2);
    App& app = c.app();
    const std::string name = "zz-catalogue-" + randomID().substr(0, 8);
    // $HOME stays literal here and is expanded by the remote shell, so the path goes between
    // double quotes and must not pass through quoteShellWord, unlike the document.
    const std::string file = "$HOME/.veltra/job-templates/" + name + ".md";
    const std::string document =
        "---\ncategory: 测试\n---\n## 软件环境\n```bash\n```\n## 运行命令\n```bash\nhostname\n```\n";
    // printf '%s' takes the document as data, so its backticks and newlines arrive unchanged. The
    // && chain prints "written" only if both the directory and the file were made.
    ASSERT_EQ(c.run("mkdir -p \"$HOME/.veltra/job-templates\" && printf '%s' " + quoteShellWord(document) + " > \"" +
                    file + "\" && echo written"),
              "written");

    // Listed while the file exists; the file then goes before the first check, because a failed
    // ASSERT returns at once and would skip a later removal.
    const templates::JobTemplateCatalog catalog = app.ListAvailableJobTemplates(c.clusterID());
    c.run("rm -f \"" + file + "\"");
    EXPECT_EQ(catalog.Warning, "");
    EXPECT_TRUE(catalog.UserTemplatesAvailable);
    EXPECT_EQ(catalog.UserDirectory, "$HOME/.veltra/job-templates");
    const auto mine = std::find_if(catalog.Templates.begin(), catalog.Templates.end(),
                                   [&](const templates::JobTemplate& t) { return t.Name == name; });
    ASSERT_NE(mine, catalog.Templates.end());
    EXPECT_EQ(mine->ID, "user:" + name + ".md");
    EXPECT_EQ(mine->Category, "测试");
    EXPECT_EQ(mine->Command, "hostname");
    EXPECT_TRUE(mine->Valid && mine->Editable);
    // Counted by source, not by total size: the file written above alone brings the total to at
    // least 13.
    EXPECT_EQ(std::count_if(catalog.Templates.begin(), catalog.Templates.end(),
                            [](const templates::JobTemplate& t) { return t.Source == "system"; }),
              12);

    // Without a cluster, and with one that is not connected, only the built-in templates.
    const auto builtIn = app.ListAvailableJobTemplates(" ");
    EXPECT_EQ(builtIn.Templates.size(), 12u);
    EXPECT_EQ(builtIn.Warning, "");
    EXPECT_FALSE(builtIn.UserTemplatesAvailable);
    // The same ID is used after the disconnect. It gives the 12 templates with a warning, where
    // the blank ID gives them with none.
    app.DisconnectCluster(c.clusterID());
    const auto disconnected = app.ListAvailableJobTemplates(c.clusterID());
    EXPECT_EQ(disconnected.Templates.size(), 12u);
    EXPECT_EQ(disconnected.Warning, "当前集群尚未连接，只展示系统模板。");
}

TEST(JobTemplateCatalog, ABoundCallAnswersWithTheRecordsKeys) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    auto answer = c.app().call("ListJobTemplates", nlohmann::json::array());
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    ASSERT_EQ(answer->size(), 12u);
    EXPECT_EQ((*answer)[0]["id"], "system:ABACUS.md");
    EXPECT_EQ((*answer)[0]["source"], "system");
    // The key itself must be absent; an empty string under it would fail too.
    EXPECT_FALSE((*answer)[0].contains("error"));
    auto catalog = c.app().call("ListAvailableJobTemplates", nlohmann::json::array({c.clusterID()}));
    ASSERT_TRUE(catalog.ok()) << catalog.error().message();
    EXPECT_EQ((*catalog)["userTemplatesAvailable"], true);
    EXPECT_FALSE(catalog->contains("warning"));
}

// Sends one request twice and reads the file, its mode and the listing before any check, so a
// failed ASSERT cannot leave the file on the cluster.
TEST(JobTemplateCatalog, ATemplateCreatedThroughTheBoundCallIsListedAndNotReplaced) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c(tc::kUser2);
    App& app = c.app();
    const std::string name = "zz-created-" + randomID().substr(0, 8);
    // Each untidy value has a tidy counterpart below: the name loses its spaces and ".md", the
    // newline in the description becomes a space, the blank tag disappears, and "hostname\r\n"
    // becomes "hostname".
    const nlohmann::json request = {{"clusterId", c.clusterID()},     {"name", " " + name + ".md "},
                                    {"description", "保存\n测试"},    {"category", "测试"},
                                    {"tags", {"CPU", " "}},           {"instructions", ""},
                                    {"environment", "module load x"}, {"command", "hostname\r\n"}};
    auto created = app.call("CreateUserJobTemplate", nlohmann::json::array({request}));
    const std::string file = "\"$HOME/.veltra/job-templates/" + name + ".md\"";
    const std::string written = c.run("stat -c %a " + file + " && cat " + file);
    auto again = app.call("CreateUserJobTemplate", nlohmann::json::array({request}));
    const templates::JobTemplateCatalog catalog = app.ListAvailableJobTemplates(c.clusterID());
    c.run("rm -f " + file);

    ASSERT_TRUE(created.ok()) << created.error().message();
    EXPECT_EQ((*created)["id"], "user:" + name + ".md");
    EXPECT_EQ((*created)["name"], name);
    EXPECT_EQ((*created)["description"], "保存 测试");
    EXPECT_EQ((*created)["tags"], nlohmann::json::array({"CPU"}));
    EXPECT_EQ((*created)["command"], "hostname");
    EXPECT_EQ((*created)["source"], "user");
    EXPECT_EQ((*created)["editable"], true);
    // The first line is the octal mode from stat, the rest is the file. The empty instructions
    // leave no section of their own.
    EXPECT_EQ(written,
              "600\n---\ndescription: 保存 测试\ncategory: 测试\ntags:\n  - CPU\n---\n\n## 软件环境\n\n"
              "```bash\nmodule load x\n```\n\n## 运行命令\n\n```bash\nhostname\n```");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), "用户模板“" + name + "”已存在，请使用其他名称");
    EXPECT_EQ(std::count_if(catalog.Templates.begin(), catalog.Templates.end(),
                            [&](const templates::JobTemplate& t) { return t.Name == name; }),
              1);

    // Without a cluster, and with one that is not connected, nothing is written.
    struct Case {
        std::string clusterID;
        std::string message;
    };
    app.DisconnectCluster(c.clusterID());
    for (const Case& k : {Case{" ", "请先选择并连接集群"}, Case{c.clusterID(), "请先连接集群"}}) {
        // Only the cluster differs from the accepted request, and the file is gone by now, so a
        // duplicate name cannot be the reason for the refusal.
        nlohmann::json refused = request;
        refused["clusterId"] = k.clusterID;
        auto answer = app.call("CreateUserJobTemplate", nlohmann::json::array({refused}));
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().message(), k.message);
    }
}

}  // namespace
}  // namespace veltra
