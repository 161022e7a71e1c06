// The test cluster's logins beyond a password, proved with OpenSSH's own
// client: what the back end's tests of keys, the agent, one-time codes and
// jump hosts rely on.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/shell_quote.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_cluster.hpp"

namespace veltra {
namespace {

namespace tc = testing::cluster;

struct Outcome {
    int status = -1;
    std::string output;                // standard output and error
    std::vector<std::string> prompts;  // what ssh asked, in order
};

// One login: who, where, how, and what the user would answer.
struct Login {
    Login(std::string who, tc::Server where, std::string more = {})
        : user(std::move(who)), server(std::move(where)), options(std::move(more)) {}
    Login& withPassword(std::string text) { return password = std::move(text), *this; }
    Login& withPassphrase(std::string text) { return passphrase = std::move(text), *this; }
    Login& withCode(std::string text) { return code = std::move(text), *this; }
    Login& withAgent() { return agent = true, *this; }

    std::string user;
    tc::Server server;
    std::string options;  // more ssh options, e.g. "-i KEY" or "-J HOPS"
    std::string password;
    std::string passphrase;
    std::string code;  // the one-time code
    bool agent = false;
};

// Runs `ssh` with a configuration of its own (no known_hosts, no default
// keys, no agent unless asked) and an askpass program that answers each
// prompt by its kind and notes it. The configuration reaches the jump hosts'
// ssh too, which command-line options do not.
class OpenSSH {
public:
    OpenSSH() {
        std::ofstream(config_) << "Host *\n"
                                  "  StrictHostKeyChecking no\n"
                                  "  UserKnownHostsFile /dev/null\n"
                                  "  GlobalKnownHostsFile /dev/null\n"
                                  "  IdentityFile none\n"
                                  "  IdentitiesOnly yes\n"
                                  "  NumberOfPasswordPrompts 1\n"
                                  "  ConnectTimeout 10\n"
                                  "  LogLevel ERROR\n";
        std::ofstream(askpass_) << "#!/bin/sh\n"
                                   "printf '%s\\n' \"$1\" >>\"$PROMPTS\"\n"
                                   "case \"$1\" in\n"
                                   "  *'Enter passphrase'*) printf '%s\\n' \"$PASSPHRASE\" ;;\n"
                                   "  *One-time*) printf '%s\\n' \"$CODE\" ;;\n"
                                   "  *) printf '%s\\n' \"$PASSWORD\" ;;\n"
                                   "esac\n";
        std::filesystem::permissions(askpass_, std::filesystem::perms(0700));
    }

    Outcome run(const Login& login, const std::string& command = "id -un") {
        std::filesystem::remove(prompts_);
        const std::string line =
            "PROMPTS=" + quoteShellWord(prompts_.string()) + " PASSWORD=" + quoteShellWord(login.password) +
            " PASSPHRASE=" + quoteShellWord(login.passphrase) + " CODE=" + quoteShellWord(login.code) +
            " SSH_ASKPASS=" + quoteShellWord(askpass_.string()) + " SSH_ASKPASS_REQUIRE=force" +
            " SSH_AUTH_SOCK=" + (login.agent ? quoteShellWord(tc::kAgentSocket) : "") + " ssh -F " +
            quoteShellWord(config_.string()) + (login.agent ? " -o IdentitiesOnly=no" : "") + " " + login.options +
            " -p " + std::to_string(login.server.port) + " " + quoteShellWord(login.user) + "@" + login.server.host +
            " " + quoteShellWord(command) + " </dev/null 2>&1";
        Outcome out;
        if (FILE* p = ::popen(line.c_str(), "r")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.output.append(buf, n);
            const int status = ::pclose(p);
            out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::ifstream prompts(prompts_);
        for (std::string prompt; std::getline(prompts, prompt);) out.prompts.push_back(prompt);
        return out;
    }

private:
    testing::TempDir dir_;
    std::filesystem::path config_ = dir_.path() / "config";
    std::filesystem::path askpass_ = dir_.path() / "askpass";
    std::filesystem::path prompts_ = dir_.path() / "prompts";
};

const tc::Server kMain{tc::kHost, tc::kMainPort};

std::string hop(const tc::Server& s) { return tc::kUser1.user + "@" + s.host + ":" + std::to_string(s.port); }

class TestClusterLogins : public ::testing::Test {
protected:
    void SetUp() override {
        VELTRA_REQUIRE_CLUSTER();
        if (tc::kKeyUser.user.empty()) {
            if (tc::underCI()) FAIL() << tc::envFilePath() << " has no SSH_KEY_USER (run testing/cluster up)";
            GTEST_SKIP() << tc::envFilePath() << " has no SSH_KEY_USER (run testing/cluster up)";
        }
    }
    OpenSSH ssh;
};

// A login and what ssh should see of it: accepted or not, and how many
// prompts it showed.
struct Case {
    Case(std::string what, Login how, bool ok, std::size_t asked = 0)
        : name(std::move(what)), login(std::move(how)), accepted(ok), prompts(asked) {}
    std::string name;
    Login login;
    bool accepted;
    std::size_t prompts;
};

void expectOutcomes(OpenSSH& ssh, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const Outcome out = ssh.run(c.login);
        EXPECT_EQ(out.status == 0, c.accepted) << c.name << ": " << out.output;
        if (c.accepted) {
            EXPECT_EQ(out.output, c.login.user + "\n") << c.name;
        }
        EXPECT_EQ(out.prompts.size(), c.prompts) << c.name << ": " << ::testing::PrintToString(out.prompts);
    }
}

TEST_F(TestClusterLogins, KeyUserRefusesHisPasswordAndTakesEachKey) {
    const std::string user = tc::kKeyUser.user;
    const std::string plain = "-i " + quoteShellWord(tc::kKeyPlain);
    const std::string encrypted = "-i " + quoteShellWord(tc::kKeyEncrypted);
    expectOutcomes(ssh,
                   {
                       // Never asked: the server offers nothing but a key.
                       {"password", Login(user, kMain).withPassword(tc::kKeyUser.password), false},
                       {"plain key", Login(user, kMain, plain), true},
                       {"encrypted key", Login(user, kMain, encrypted).withPassphrase(tc::kKeyPassphrase), true, 1},
                       {"encrypted key, wrong passphrase",
                        Login(user, kMain, encrypted).withPassphrase(tc::kKeyPassphrase + "x"), false, 1},
                       {"agent", Login(user, kMain).withAgent(), true},
                       // The agent's key is his alone.
                       {"agent, other user", Login(tc::kKeyKbdUser.user, kMain).withAgent(), false},
                   });
    // The agent holds a key whose private file is not among the given ones.
    const std::string agentKeys = tc::runLocal("SSH_AUTH_SOCK=" + quoteShellWord(tc::kAgentSocket) + " ssh-add -L");
    EXPECT_TRUE(agentKeys.starts_with("ecdsa-sha2-nistp256 ")) << agentKeys;
}

TEST_F(TestClusterLogins, OneTimeCodeUserAnswersTwoRounds) {
    const std::string user = tc::kOtpUser.user;
    const std::string prefix = "(" + user + "@" + kMain.host + ") ";
    const std::vector<std::string> rounds = {prefix + "Password: ",
                                             prefix + "One-time password (OATH) for `" + user + "': "};
    const Login login = Login(user, kMain).withPassword(tc::kOtpUser.password);

    Outcome out = ssh.run(Login(login).withCode(tc::nextOneTimeCode()));
    EXPECT_EQ(out.status, 0) << out.output;
    EXPECT_EQ(out.prompts, rounds);

    out = ssh.run(Login(login).withCode("000000x"));
    EXPECT_NE(out.status, 0) << out.output;
    EXPECT_EQ(out.prompts, rounds);

    // A wrong password ends the login before the code is asked.
    out = ssh.run(Login(login).withPassword(tc::kOtpUser.password + "x"));
    EXPECT_NE(out.status, 0) << out.output;
    EXPECT_EQ(out.prompts, std::vector<std::string>{rounds[0]});

    // Every other user's password alone still does.
    out = ssh.run(Login(tc::kUser1.user, kMain).withPassword(tc::kUser1.password));
    EXPECT_EQ(out.status, 0) << out.output;
    EXPECT_EQ(out.prompts, std::vector<std::string>{"(" + tc::kUser1.user + "@" + kMain.host + ") Password: "});
}

TEST_F(TestClusterLogins, AnAcceptedCodeIsRefusedAgain) {
    Login login = Login(tc::kOtpUser.user, kMain).withPassword(tc::kOtpUser.password).withCode(tc::nextOneTimeCode());
    ASSERT_EQ(ssh.run(login).status, 0);
    EXPECT_NE(ssh.run(login).status, 0);
    const std::string used = login.code;
    login.code = tc::nextOneTimeCode();
    EXPECT_NE(login.code, used);
    EXPECT_EQ(ssh.run(login).status, 0);
}

TEST_F(TestClusterLogins, KeyThenPasswordUserNeedsBoth) {
    const std::string user = tc::kKeyKbdUser.user;
    const std::string password = tc::kKeyKbdUser.password;
    const std::string key = "-i " + quoteShellWord(tc::kKeyPlain);
    expectOutcomes(ssh, {
                            {"key and password", Login(user, kMain, key).withPassword(password), true, 1},
                            {"key, wrong password", Login(user, kMain, key).withPassword(password + "x"), false, 1},
                            // The password is asked only once the key is accepted.
                            {"password alone", Login(user, kMain).withPassword(password), false},
                            {"key alone", Login(user, kMain, key), false, 1},
                        });
}

TEST_F(TestClusterLogins, BehindIsReachedOnlyThroughJumpHosts) {
    const auto login = [](const tc::Server& server, const std::string& hops,
                          const std::string& user = tc::kUser1.user) {
        return Login(user, server, hops).withPassword(tc::kUser1.password);
    };
    const std::string viaJump1 = "-J " + hop(tc::kJump1);
    // Each hop asks its own password, then the login node.
    expectOutcomes(
        ssh, {
                 {"behind, directly", login(tc::kBehind, ""), false},
                 {"jump2, directly", login(tc::kJump2, ""), false},
                 {"jump1, directly", login(tc::kJump1, ""), true, 1},
                 {"behind through jump1", login(tc::kBehind, viaJump1), true, 2},
                 {"behind through jump1 and jump2", login(tc::kBehind, viaJump1 + "," + hop(tc::kJump2)), true, 3},
                 {"behind through jump2 alone", login(tc::kBehind, "-J " + hop(tc::kJump2)), false},
                 // The other servers forward nothing.
                 {"behind through main", login(tc::kBehind, "-J " + hop(kMain)), false, 1},
                 {"key user behind jump1",
                  login(tc::kBehind, viaJump1 + " -i " + quoteShellWord(tc::kKeyPlain), tc::kKeyUser.user), true, 1},
             });
    // Behind is a login node like main: Slurm answers there.
    const Outcome out = ssh.run(login(tc::kBehind, viaJump1), "squeue -h -u $USER >/dev/null && echo slurm");
    EXPECT_EQ(out.output, "slurm\n");
}

TEST_F(TestClusterLogins, EveryHopHasAHostKeyOfItsOwn) {
    std::vector<std::string> fingerprints;
    for (const tc::Server& s : {kMain, tc::kJump1, tc::kJump2, tc::kBehind}) {
        fingerprints.push_back(tc::opensshFingerprint(s));
        EXPECT_TRUE(fingerprints.back().starts_with("SHA256:")) << s.host << ":" << s.port;
    }
    std::sort(fingerprints.begin(), fingerprints.end());
    EXPECT_EQ(std::unique(fingerprints.begin(), fingerprints.end()), fingerprints.end());
}

}  // namespace
}  // namespace veltra
