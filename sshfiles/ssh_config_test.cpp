// The hosts of ~/.ssh/config: Include, wildcard blocks, Match blocks, the
// first value winning, and the forms of a line.
#include "sshfiles/ssh_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sshfiles/user_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace veltra::sshfiles {
namespace {

using veltra::testing::ScopedEnv;
using veltra::testing::TempDir;

// Each test gets its own temporary home folder with HOME pointing at it, so what write() puts
// under .ssh is what readUserSSHConfigHosts() reads.
class SSHConfig : public ::testing::Test {
protected:
    void write(const std::string& relative, const std::string& text) {
        const auto file = ssh() / relative;
        // An output stream creates no folders, and names such as conf.d/10-delta.conf need one.
        std::filesystem::create_directories(file.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the text is in
        // the file before a test reads it.
        std::ofstream(file) << text;
    }
    std::filesystem::path ssh() const { return home.path() / ".ssh"; }
    std::string at(const std::string& relative) const { return (home.path() / relative).string(); }

    TempDir home;
    // Must stay declared after home: the initializer uses home's path, and members are destroyed
    // in reverse, so this one goes before the folder does.
    ScopedEnv env{"HOME", home.path().string()};
};

// Hosts are compared as JSON, so a mismatch shows every encoded field. The size assertion returns
// from this helper before the loop could index past a shorter expected list.
void expectHosts(const std::vector<SSHConfigHost>& got, const std::vector<SSHConfigHost>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(toJSON(got[i]), toJSON(expected[i])) << "host " << i;
    }
}

// alpha takes the user ann, not the later bob, without the quotes or the trailing comment.
// bad.internal is negated in the wildcard block, so it gets fallback where lab.internal gets wild.
// In gamma's key name %r becomes fallback and %p becomes 2022, so tokens are filled in only after
// the closing "Host *" block has supplied the user.
TEST_F(SSHConfig, IncludeWildcardsMatchAndTheFirstValue) {
    write("config",
          "Include conf.d/*.conf\n"
          "# the lab machines\n"
          "Host alpha beta\n"
          "    HostName alpha.example.org\n"
          "    User = \"ann\"  # the admin\n"
          "    Port 2200\n"
          "    User bob\n"
          "Host *.internal !bad.internal\n"
          "    User wild\n"
          "Host lab.internal bad.internal\n"
          "  hostname=%h.example.com\n"
          "HOST gamma\n"
          "    IdentityFile ~/.ssh/id_%h_%r_%p_%%\n"
          "    PORT=2022\n"
          "    Include gamma-only.conf\n"
          "Match host delta\n"
          "    Port 2999\n"
          "Host after.match\n"
          "Host epsilon\n"
          "    ProxyJump none\n"
          "    IdentityFile \"/keys/my key\"\n"
          "Host *\n"
          "    User fallback\n"
          "    Port 2300\n"
          "    IdentityFile ~/.ssh/default_key\n");
    // Read under gamma's block: applies to gamma alone, and its own Host line to nothing.
    write("gamma-only.conf", "ProxyJump gj@jump.example:2201\nHost theta\n  User tee\n");
    // Sets no port: delta ends up with 2300 from "Host *", because the 2999 of the Match block is
    // not applied.
    write("conf.d/10-delta.conf",
          "Host delta\n  HostName delta.example.org\n  User dee\n"
          "  ProxyJump jump1,dee@jump2:2201\n");
    // Includes itself: read once.
    write("conf.d/20-loop.conf", "Include ~/.ssh/conf.d/20-loop.conf\nHost looped\n  Port 99999\n");
    // Lacks the .conf ending of the Include pattern, so its host must not appear in the list.
    write("conf.d/ignored.txt", "Host notIncluded\n");

    auto hosts = readUserSSHConfigHosts();
    ASSERT_TRUE(hosts.ok()) << hosts.error().message();
    const std::string fallbackKey = at(".ssh/default_key");
    // Hosts come in the order they are read: the Include on the first line puts delta and looped
    // ahead of alpha. Patterns such as *.internal supply values but get no entry themselves, and
    // "ProxyJump none" gives an empty jump host.
    expectHosts(*hosts,
                {
                    {"delta", "delta.example.org", 2300, "dee", fallbackKey, "jump1,dee@jump2:2201"},
                    {"looped", "looped", 2300, "fallback", fallbackKey, ""},  // 99999 is no port
                    {"alpha", "alpha.example.org", 2200, "ann", fallbackKey, ""},
                    {"beta", "alpha.example.org", 2200, "ann", fallbackKey, ""},
                    {"lab.internal", "lab.internal.example.com", 2300, "wild", fallbackKey, ""},
                    {"bad.internal", "bad.internal.example.com", 2300, "fallback", fallbackKey, ""},
                    {"gamma", "gamma", 2022, "fallback", at(".ssh/id_gamma_fallback_2022_%"), "gj@jump.example:2201"},
                    {"theta", "theta", 2300, "fallback", fallbackKey, ""},
                    {"after.match", "after.match", 2300, "fallback", fallbackKey, ""},
                    {"epsilon", "epsilon", 2300, "fallback", "/keys/my key", ""},
                });
}

TEST_F(SSHConfig, DefaultsMissingAndUnreadableFiles) {
    // Not even the .ssh folder exists yet; that counts as no hosts, not as an error.
    auto none = readUserSSHConfigHosts();
    ASSERT_TRUE(none.ok()) << none.error().message();
    EXPECT_TRUE(none->empty());

    // An empty "Host *" block supplies nothing, so solo shows the defaults: its alias as host,
    // port 22 and empty texts.
    write("config", "Host solo\nHost *\n");
    auto solo = readUserSSHConfigHosts();
    ASSERT_TRUE(solo.ok()) << solo.error().message();
    expectHosts(*solo, {{"solo", "solo", 22, "", "", ""}});
    EXPECT_EQ(toJSON(solo->front()), (nlohmann::json{{"alias", "solo"},
                                                     {"host", "solo"},
                                                     {"port", 22},
                                                     {"username", ""},
                                                     {"identityFile", ""},
                                                     {"jumpHost", ""}}));

    // A file that cannot be read (here a folder, which even root cannot read as a file).
    write("config", "Include broken\nHost solo\n");
    // The relative name is looked up in ~/.ssh. One unreadable include fails the whole read, even
    // though solo could still be listed.
    std::filesystem::create_directories(ssh() / "broken");
    auto included = readUserSSHConfigHosts();
    ASSERT_FALSE(included.ok());
    EXPECT_EQ(included.error().message(), "读取 SSH 配置文件 " + (ssh() / "broken").string() + ": 这是一个文件夹");

    // The regular file has to go first, since a folder cannot be created under a name already
    // taken by a file.
    std::filesystem::remove(ssh() / "config");
    std::filesystem::create_directories(ssh() / "config");
    auto unreadable = readUserSSHConfigHosts();
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().message(), "读取 SSH 配置文件 " + (ssh() / "config").string() + ": 这是一个文件夹");
}

}  // namespace
}  // namespace veltra::sshfiles
