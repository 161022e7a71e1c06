// The user-template cases on the test cluster's OpenSSH server, and what
// saving relies on that server to refuse.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "templates/testing/user_templates_cases.hpp"
#include "templates/user_templates.hpp"
#include "tests/integration/cluster_template_home.hpp"

namespace veltra::templates {

// Runs the shared template storage suite on homes that live on the cluster, then adds two tests
// whose results rest on the real server. The first sends requests straight to it and checks that
// an occupied name is refused and a free one accepted. The second saves a template through a
// wrapper that puts a rival file in place just before the rename, so the server's refusal decides
// the outcome. Both take their home from the same factory and skip when it gives none.
INSTANTIATE_TEST_SUITE_P(OnTheTestCluster, UserTemplateStorage,
                         ::testing::Values(TemplateHomeFactory(&testing::ClusterTemplateHome::make)));

namespace {

// Turns a status into text so that a failed comparison prints the error's own message; the
// EXPECT_NE checks accept any error text as a refusal.
std::string failure(const Status& s) { return s ? "(succeeded)" : s.error().message(); }

TEST(TemplateSFTPOnOpenSSH, CreatingRequestsNeverReplaceAnExistingEntry) {
    auto fixture = testing::ClusterTemplateHome::make();
    if (!fixture) GTEST_SKIP() << "the test cluster is not running";
    TemplateHomeFixture& home = *fixture;
    TemplateSFTP& sftp = home.sftp();
    const std::string at = home.home() + "/";
    home.writeFile("a", "first");
    home.writeFile("b", "second");

    // The plain SFTP rename: OpenSSH's server refuses an existing target.
    EXPECT_NE(failure(sftp.rename(at + "a", at + "b")), "(succeeded)");
    auto exclusive = sftp.createExclusive(at + "b", 0600);
    EXPECT_FALSE(exclusive.ok());
    EXPECT_NE(failure(sftp.makeDir(at + "b", 0700)), "(succeeded)");
    // A refused request could still have truncated or moved something, so both files are read
    // again.
    EXPECT_EQ(home.fileContent("a"), "first");
    EXPECT_EQ(home.fileContent("b"), "second");

    // Into free names they succeed, with the modes asked for.
    ASSERT_EQ(failure(sftp.makeDir(at + "private", 0700)), "(succeeded)");
    EXPECT_EQ(home.permissionBits("private"), 0700u);
    auto file = sftp.createExclusive(at + "private/new", 0600);
    ASSERT_TRUE(file.ok()) << file.error().message();
    EXPECT_EQ(failure((*file)->write("content")), "(succeeded)");
    EXPECT_EQ(failure((*file)->close()), "(succeeded)");
    EXPECT_EQ(home.permissionBits("private/new"), 0600u);
    EXPECT_EQ(failure(sftp.setPermissions(at + "private/new", 0640)), "(succeeded)");
    EXPECT_EQ(home.permissionBits("private/new"), 0640u);
    EXPECT_EQ(failure(sftp.rename(at + "private/new", at + "private/renamed")), "(succeeded)");
    EXPECT_EQ(home.fileContent("private/renamed"), "content");
    EXPECT_EQ(failure(sftp.removeFile(at + "private/renamed")), "(succeeded)");
    // An empty list shows that the rename left nothing under the old name and that the removal
    // took the new one.
    EXPECT_EQ(home.directoryNames("private"), std::vector<std::string>{});
}

// The cluster's requests, with a step run just before each rename.
class RenameRace : public TemplateSFTP {
public:
    // Holds a reference, so the wrapped TemplateSFTP must outlive this object.
    RenameRace(TemplateSFTP& sftp, std::function<void()> beforeRename)
        : sftp_(sftp), beforeRename_(std::move(beforeRename)) {}

    Result<std::string> realPath(std::string_view path) override { return sftp_.realPath(path); }
    Result<remote::SFTPAttributes> lstat(std::string_view path) override { return sftp_.lstat(path); }
    Result<std::vector<remote::SFTPEntry>> readDir(std::string_view path) override { return sftp_.readDir(path); }
    Result<std::unique_ptr<TemplateReadFile>> openRead(std::string_view path) override { return sftp_.openRead(path); }
    Status makeDir(std::string_view path, std::uint32_t mode) override { return sftp_.makeDir(path, mode); }
    Status setPermissions(std::string_view path, std::uint32_t mode) override {
        return sftp_.setPermissions(path, mode);
    }
    Status removeFile(std::string_view path) override { return sftp_.removeFile(path); }
    Status rename(std::string_view from, std::string_view to) override {
        // By now the save has sent its earlier requests, so a file written here escapes any check
        // they made on the target and is met by the rename alone.
        beforeRename_();
        return sftp_.rename(from, to);
    }
    Result<std::unique_ptr<TemplateWriteFile>> createExclusive(std::string_view path, std::uint32_t mode) override {
        return sftp_.createExclusive(path, mode);
    }

private:
    TemplateSFTP& sftp_;
    std::function<void()> beforeRename_;
};

TEST(TemplateSFTPOnOpenSSH, ASaveThatLosesTheRaceAtTheRenameLeavesTheOtherFileAlone) {
    auto fixture = testing::ClusterTemplateHome::make();
    if (!fixture) GTEST_SKIP() << "the test cluster is not running";
    TemplateHomeFixture& home = *fixture;
    const std::string target = ".veltra/job-templates/LAMMPS.md";
    const std::string theirs = templateDocument("theirs");
    // The rival is written through the fixture, not the wrapper. The lambda holds home, target and
    // theirs by reference, so they must outlive it.
    RenameRace racing(home.sftp(), [&] { home.writeFile(target, theirs); });

    CreateUserJobTemplateRequest request;
    request.ClusterID = "cluster";
    request.Name = "LAMMPS";
    request.Command = "mine";
    auto prepared = prepareUserJobTemplate(request);
    ASSERT_TRUE(prepared.ok()) << prepared.error().message();
    auto saved = saveUserJobTemplate(racing, home.home(), *prepared, std::chrono::system_clock::now());

    ASSERT_FALSE(saved.ok());
    // The prefix ties the failure to the finishing step; an error from an earlier request would
    // also make the save fail, without showing that the rename lost the race.
    EXPECT_TRUE(saved.error().message().starts_with("完成用户模板保存失败: ")) << saved.error().message();
    EXPECT_EQ(home.fileContent(target), theirs);
    // A single name means that nothing the save wrote under another name is left in the directory.
    EXPECT_EQ(home.directoryNames(".veltra/job-templates"), std::vector<std::string>{"LAMMPS.md"});
}

}  // namespace
}  // namespace veltra::templates
