// The job-template catalogue through App against the test cluster.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/shell_quote.hpp"
#include "store/store.hpp"
#include "tests/support/connected_app.hpp"

namespace veltra {
namespace {

using testing::ConnectedApp;
namespace tc = testing::cluster;

TEST(JobTemplateCatalog, TheConnectedClusterAddsItsUserTemplates) {
    VELTRA_REQUIRE_CLUSTER();
    // veltra2, whose template directory no other test writes to.
    ConnectedApp c(tc::kUser2);
    App& app = c.app();
    const std::string name = "zz-catalogue-" + randomID().substr(0, 8);
    const std::string file = "$HOME/.veltra/job-templates/" + name + ".md";
    const std::string document = "---\ncategory: 测试\n---\n## 软件环境\n```bash\n```\n## 运行命令\n```bash\nhostname\n```\n";
    ASSERT_EQ(c.run("mkdir -p \"$HOME/.veltra/job-templates\" && printf '%s' " + quoteShellWord(document) + " > \"" +
                    file + "\" && echo written"),
              "written");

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
    EXPECT_EQ(std::count_if(catalog.Templates.begin(), catalog.Templates.end(),
                            [](const templates::JobTemplate& t) { return t.Source == "system"; }),
              12);

    // Without a cluster, and with one that is not connected, only the built-in templates.
    const auto builtIn = app.ListAvailableJobTemplates(" ");
    EXPECT_EQ(builtIn.Templates.size(), 12u);
    EXPECT_EQ(builtIn.Warning, "");
    EXPECT_FALSE(builtIn.UserTemplatesAvailable);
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
    EXPECT_FALSE((*answer)[0].contains("error"));
    auto catalog = c.app().call("ListAvailableJobTemplates", nlohmann::json::array({c.clusterID()}));
    ASSERT_TRUE(catalog.ok()) << catalog.error().message();
    EXPECT_EQ((*catalog)["userTemplatesAvailable"], true);
    EXPECT_FALSE(catalog->contains("warning"));
}

}  // namespace
}  // namespace veltra
