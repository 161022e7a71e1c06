/*
 * Runs the shared storage cases on an in-memory home, then adds the ones that need a request to
 * fail at a chosen moment. A hook set with onRequest runs when the operation and a part of the
 * path match, and the Status it returns decides whether the request goes on. Besides the message,
 * the tests look at the names left in the directory and at the count of open files, because a
 * failed step must leave neither a temporary file nor an open handle.
 */
#include "templates/user_templates.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "templates/testing/memory_template_sftp.hpp"
#include "templates/testing/user_templates_cases.hpp"

namespace veltra::templates {

// The parameter is a factory and not a ready home, so a test can build its own and see nothing
// that another one wrote.
INSTANTIATE_TEST_SUITE_P(InMemory, UserTemplateStorage, ::testing::Values(TemplateHomeFactory([] {
                             return std::unique_ptr<TemplateHomeFixture>(std::make_unique<MemoryTemplateHome>());
                         })));

namespace {

constexpr const char* kDirectory = ".veltra/job-templates";
// Status 3 is "permission denied" in the SFTP protocol. Taking the text from the same function as
// the code under test keeps its wording out of the tests.
const std::string kDenied = remote::sftpStatusError(3).message();

Status denied() { return remote::sftpStatusError(3); }

PreparedUserTemplate lammps() {
    CreateUserJobTemplateRequest request;
    request.ClusterID = "cluster";
    request.Name = "LAMMPS";
    request.Command = "mpirun lmp_mpi";
    auto prepared = prepareUserJobTemplate(request);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(prepared.ok());
    return *prepared;
}

// A fixed time makes the name of the temporary file predictable to the last digit.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1700000000123456789));

TEST(SaveUserJobTemplate, AFailedStepNamesItselfAndLeavesNoTemporaryFile) {
    struct Case {
        const char* operation;
        const char* pathPart;
        std::string message;
    };
    // The rows follow the order of the steps in a save. The temporary file's path contains
    // "job-templates" as well, but the directory's own requests come first, so those rows stop
    // there.
    const std::vector<Case> cases = {
        {"makeDir", ".veltra", "创建用户模板目录失败: " + kDenied},
        {"lstat", "job-templates", "检查用户模板目录失败: " + kDenied},
        {"setPermissions", "job-templates", "设置用户模板目录权限失败: " + kDenied},
        {"lstat", "LAMMPS.md", "检查同名模板失败: " + kDenied},
        {"createExclusive", ".tmp", "创建用户模板失败: " + kDenied},
        {"write", ".tmp", "写入用户模板失败: " + kDenied},
        {"close", ".tmp", "保存用户模板失败: " + kDenied},
        {"setPermissions", ".tmp", "设置用户模板权限失败: " + kDenied},
        {"rename", ".tmp", "完成用户模板保存失败: " + kDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.pathPart);
        // A new home for each row, so no hook or file carries over to the next.
        MemoryTemplateHome home;
        home.onRequest(c.operation, c.pathPart, denied);
        auto saved = saveUserJobTemplate(home, home.home(), lammps(), kNow);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().message(), c.message);
        // Wrapping adds the step's name in front of the message but must keep the kind of the
        // original error.
        EXPECT_TRUE(saved.error().is(ErrorKind::PermissionDenied));
        // Also holds for the first row, where the directory was never made: the list of names is
        // then empty too.
        EXPECT_EQ(home.directoryNames(kDirectory), std::vector<std::string>{});
        EXPECT_EQ(home.openFiles(), 0);
    }
}

TEST(SaveUserJobTemplate, ATemplateThatAppearsMeanwhileIsNotReplaced) {
    MemoryTemplateHome home;
    const std::string target = std::string(kDirectory) + "/LAMMPS.md";
    std::vector<std::string> whileSaving;
    // Runs after the name check and just before the rename, the moment at which another save can
    // still take the name.
    home.onRequest("rename", ".tmp", [&] {
        whileSaving = home.directoryNames(kDirectory);
        home.writeFile(target, "another save");
        // Success lets the rename go ahead, so the refusal comes from the home finding the target
        // taken and not from the hook.
        return Status{};
    });
    auto saved = saveUserJobTemplate(home, home.home(), lammps(), kNow);
    ASSERT_FALSE(saved.ok());
    // Status 4 is the protocol's general failure, so the message cannot say that the name was
    // taken.
    EXPECT_EQ(saved.error().message(), "完成用户模板保存失败: " + remote::sftpStatusError(4).message());
    EXPECT_EQ(whileSaving, std::vector<std::string>{".LAMMPS.md.1700000000123456789.tmp"});
    EXPECT_EQ(home.fileContent(target), "another save");
    EXPECT_EQ(home.directoryNames(kDirectory), std::vector<std::string>{"LAMMPS.md"});
}

TEST(ReadUserJobTemplates, AFailingDirectoryStepNamesItself) {
    struct Case {
        const char* operation;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"lstat", "检查模板目录失败: " + kDenied},
        {"realPath", "解析模板目录失败: " + kDenied},
        {"readDir", "读取模板目录失败: " + kDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        MemoryTemplateHome home;
        // Without the directory the listing would end early with an empty result, and the later
        // rows would never reach their step.
        home.makeDirectory(kDirectory);
        home.onRequest(c.operation, "job-templates", denied);
        auto listed = readUserJobTemplates(home, home.home());
        ASSERT_FALSE(listed.ok());
        EXPECT_EQ(listed.error().message(), c.message);
    }
}

TEST(ReadUserJobTemplates, AFileThatCannotBeReadIsListedWithItsErrorAndClosed) {
    MemoryTemplateHome home;
    const std::string dir = std::string(kDirectory) + "/";
    home.writeFile(dir + "unopened.md", templateDocument("a"));
    home.writeFile(dir + "unread.md", templateDocument("b"));
    home.writeFile(dir + "fine.md", templateDocument("c"));
    // Two different moments: this file fails to open, while the next one opens and fails on its
    // first read, so its handle has to be released.
    home.onRequest("openRead", "unopened.md", denied);
    home.onRequest("read", "unread.md", denied);
    auto listed = readUserJobTemplates(home, home.home());
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].ID, "user:unopened.md");
    // No document was parsed, so the name comes from the file name.
    EXPECT_EQ((*listed)[0].Name, "unopened");
    EXPECT_EQ((*listed)[0].Error, "模板文件无法读取: " + kDenied);
    EXPECT_FALSE((*listed)[0].Valid);
    EXPECT_EQ((*listed)[1].Error, "模板文件无法读取: " + kDenied);
    // The failures before it do not keep a good file from being loaded.
    EXPECT_TRUE((*listed)[2].Valid);
    EXPECT_EQ(home.openFiles(), 0);
}

TEST(ReadUserJobTemplates, StopsAfterFiveHundredTemplatesInListingOrder) {
    MemoryTemplateHome home;
    const std::string dir = std::string(kDirectory) + "/";
    // Comes first in the listing but is no template, so it must not take one of the 500 places.
    home.writeFile(dir + "first.txt", "not a template");
    // The bound is inclusive: 501 files, t0 to t500, of which the last is left out.
    for (int i = 0; i <= 500; ++i) home.writeFile(dir + "t" + std::to_string(i) + ".md", templateDocument("run"));
    auto listed = readUserJobTemplates(home, home.home());
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), kMaxUserTemplates);
    EXPECT_EQ(listed->front().ID, "user:t0.md");
    EXPECT_EQ(listed->back().ID, "user:t499.md");
}

TEST(ReadRemoteTemplateFile, ReadsAFileOfUpToOneMiB) {
    MemoryTemplateHome home;
    // Exactly at the limit is accepted, one byte more is refused. Calling the reader directly goes
    // past the size check of the listing, so the count of bytes read decides.
    home.writeFile("limit.md", std::string(kMaxUserTemplateBytes, 'x'));
    home.writeFile("grown.md", std::string(kMaxUserTemplateBytes + 1, 'x'));
    auto limit = readRemoteTemplateFile(home, home.home() + "/limit.md");
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(limit->size(), kMaxUserTemplateBytes);
    auto grown = readRemoteTemplateFile(home, home.home() + "/grown.md");
    ASSERT_FALSE(grown.ok());
    EXPECT_EQ(grown.error().message(), "模板文件超过 1 MiB，未加载");
    auto missing = readRemoteTemplateFile(home, home.home() + "/missing.md");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "模板文件无法读取: " + remote::sftpStatusError(2).message());
    EXPECT_EQ(home.openFiles(), 0);
}

}  // namespace
}  // namespace veltra::templates
