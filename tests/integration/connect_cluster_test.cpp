// ConnectCluster, DisconnectCluster and IsConnected against the test cluster.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "common/shell_quote.hpp"
#include "remote/connection.hpp"
#include "remote/dial.hpp"
#include "remote/slurm_version.hpp"
#include "tests/integration/app_fixture.hpp"
#include "tests/support/app_peer.hpp"
#include "tests/support/file_contents.hpp"
#include "tests/support/tcp_relay.hpp"

namespace veltra {
namespace {

namespace tc = testing::cluster;
using JSON = nlohmann::json;
using namespace std::chrono_literals;

// Each test drives a real App against the test cluster, either through its typed methods or
// through app.call, which takes the arguments as a JSON array and so covers decoding too. A
// question about a host key is a successful Result with NeedsTrust set; only refusals and failures
// come back as errors. The helpers below keep those two apart.
class ConnectCluster : public testing::AppOnCluster {
protected:
    // The defaults make a first attempt, which confirms nothing. To answer a trust question, pass
    // true together with the fingerprint that was shown, since the flag alone does not say which
    // key is meant.
    Result<ConnectResult> connect(const std::string& id, const std::string& password, bool accept = false,
                                  const std::string& confirmed = "") {
        return app.ConnectCluster(ConnectRequest{id, password, accept, confirmed});
    }
    // Connects as the page does, answering every "auth:prompt" with
    // `answer`; `asked` gets the host of each prompt.
    Result<ConnectResult> connectAnswering(App& on, const ConnectRequest& request, const std::string& answer,
                                           std::vector<std::string>& asked) {
        // The host keeps the events of earlier attempts, so counting starts behind them. Otherwise
        // an old prompt would be answered again and its host would turn up in `asked`.
        std::size_t seen = host.events().size();
        // ConnectCluster does not return while a prompt waits for its answer, so it needs a thread
        // of its own. The explicit async policy matters: a deferred future never becomes ready,
        // and the loop below would not end.
        auto connecting = std::async(std::launch::async, [&] { return on.ConnectCluster(request); });
        while (connecting.wait_for(10ms) != std::future_status::ready) {
            // Each round works on its own copy of the list while the connecting thread may add to
            // it. `seen` lives outside the loop, so an event is handled once however many rounds
            // there are.
            const auto events = host.events();
            for (; seen < events.size(); ++seen) {
                const auto& e = events[seen];
                if (e.name != "auth:prompt") continue;
                asked.push_back(e.payload["host"].get<std::string>());
                EXPECT_TRUE(on.AnswerAuthPrompt(e.payload["promptId"], std::vector<std::string>{answer}).ok());
            }
        }
        return connecting.get();
    }
    // A success turns into a marker text instead of an error. Comparing it with the expected
    // message then fails and shows what the connect returned.
    std::string failure(const Result<ConnectResult>& r) {
        return r ? "(no error: " + r->Message + ")" : r.error().message();
    }
    // Replaces the server's key each time it is called and returns the last line the script
    // prints, the new fingerprint. Connections made later see the new key, so where a test calls
    // this is part of its logic.
    std::string rotateKey() {
        return tc::runLocal(VELTRA_SOURCE_DIR "/testing/cluster rotate-hostkey 2>/dev/null | tail -n 1");
    }
};

// The requests go through app.call because a number as password cannot be put into a
// ConnectRequest at all; it is refused while decoding, with the name of the field in the message.
TEST_F(ConnectCluster, RefusesBadRequestsBeforeDialling) {
    const std::string id = saveProfile(tc::kMainPort, tc::kUser1);
    struct Case {
        JSON request;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"clusterId", ""}, {"password", "x"}}, "请先保存集群配置"},
        {{{"clusterId", "0123456789abcdef"}, {"password", "x"}}, "集群配置不存在"},
        {{{"clusterId", id}, {"password", ""}}, "请输入 SSH 密码"},
        {{{"clusterId", id}, {"password", 5}}, "字段 password 无效：应为文本"},
    };
    for (const Case& c : cases) {
        auto r = app.call("ConnectCluster", JSON::array({c.request}));
        ASSERT_FALSE(r.ok()) << c.request;
        EXPECT_EQ(r.error().message(), c.error) << c.request;
    }
    // The id belongs to a profile saved through the other App. This one never had startup called,
    // and it reports that first, before it looks for the profile.
    App notStarted;
    EXPECT_EQ(notStarted.ConnectCluster(ConnectRequest{id, "x", false, ""}).error().message(), "本地配置尚未初始化");
}

TEST_F(ConnectCluster, ThroughJumpHostsEachNewKeyIsConfirmedAndStored) {
    const std::string jumps = tc::setting("SSH_JUMP1_HOST") + ":" + tc::setting("SSH_JUMP1_PORT") + "," +
                              tc::setting("SSH_JUMP2_HOST") + ":" + tc::setting("SSH_JUMP2_PORT");
    // Leaves before the settings are used for a profile: atoi would turn an empty port into 0.
    if (tc::setting("SSH_BEHIND_PORT").empty()) GTEST_SKIP() << "the test cluster has no jump hosts";
    // Port 0 is out of range for a hop, so the save fails as a whole. No profile is left behind,
    // which the count of one in ListClusters further down depends on.
    EXPECT_EQ(app.SaveCluster(FreeClusterConfig{"", "bad", tc::kHost, 22, "u", "", "", "", "gw:0"}).error().message(),
              "跳板机格式无效：应为 [用户名@]主机[:端口]，多个跳板机用英文逗号分隔");
    // The blanks around the jump list are there on purpose: the saved profile must hold the list
    // without them.
    auto saved = app.SaveCluster(FreeClusterConfig{"", "behind", tc::setting("SSH_BEHIND_HOST"),
                                                   std::atoi(tc::setting("SSH_BEHIND_PORT").c_str()), tc::kUser1.user,
                                                   "", "", "", " " + jumps + " "});
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_EQ(saved->JumpHost, jumps);
    const std::string id = saved->ID;

    // Asked for each new key in turn, the hops first; a confirmation names no
    // host, and one confirmed earlier in the run is not asked again. Each
    // hop reached asks its own password; the cluster gets the profile's.
    const std::string jump1 = tc::setting("SSH_JUMP1_HOST") + ":" + tc::setting("SSH_JUMP1_PORT");
    const std::string jump2 = tc::setting("SSH_JUMP2_HOST") + ":" + tc::setting("SSH_JUMP2_PORT");
    // The empty last entry stands for the cluster itself, whose question carries an empty
    // TrustHost.
    const std::vector<std::string> asked{jump1, jump2, ""};
    // A hop gets a password only after its key is accepted, so row i lists the hops already
    // passed. Round 0 stops at the key of jump1 with nothing asked, round 1 passes jump1 and stops
    // at jump2, and round 2 passes both and stops at the cluster.
    const std::vector<std::vector<std::string>> passwordsAsked{{}, {jump1}, {jump1, jump2}};
    std::map<std::string, std::string> hopKeys;
    std::string confirmed;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const std::string& hop = asked[i];
        std::vector<std::string> prompted;
        // Round 0 has nothing to confirm and sends false with an empty fingerprint. Each later
        // round confirms just the key shown last: round 2 sends only that of jump2, so the key of
        // jump1 must be remembered from round 1.
        auto r = connectAnswering(app, {id, tc::kUser1.password, !confirmed.empty(), confirmed}, tc::kUser1.password,
                                  prompted);
        EXPECT_EQ(prompted, passwordsAsked[i]);
        ASSERT_TRUE(r.ok()) << r.error().message();
        ASSERT_TRUE(r->NeedsTrust) << r->Message;
        EXPECT_EQ(r->TrustHost, hop);
        EXPECT_EQ(r->Message,
                  hop.empty() ? "这是首次连接，请确认主机指纹" : "这是首次连接跳板机 " + hop + "，请确认主机指纹");
        // Hop keys are collected under "host:port", the form in which the profile lists them in
        // JumpFingerprints. The cluster's key stays out, as it has its own field.
        if (!hop.empty()) hopKeys[hop] = r->Fingerprint;
        // After the last round this holds the cluster's key, which the final connect confirms and
        // the stored profile must show.
        confirmed = r->Fingerprint;
    }
    // The map is ordered by address text, so its first entry is jump1 only while that address
    // sorts before the one of jump2. The test settings have to keep that order.
    EXPECT_EQ(hopKeys.begin()->second, tc::opensshFingerprint(std::atoi(tc::setting("SSH_JUMP1_PORT").c_str())));
    std::vector<std::string> prompted;
    auto done = connectAnswering(app, {id, tc::kUser1.password, true, confirmed}, tc::kUser1.password, prompted);
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_TRUE(done->Success) << done->Message;
    // Remembering a key does not remember a password: both hops ask again on the attempt that
    // succeeds.
    EXPECT_EQ(prompted, (std::vector<std::string>{jump1, jump2}));
    EXPECT_TRUE(app.IsConnected(id));

    const auto listed = app.ListClusters();
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].Fingerprint, confirmed);
    EXPECT_EQ(listed[0].JumpFingerprints, hopKeys);
    app.DisconnectCluster(id);
    EXPECT_FALSE(app.IsConnected(id));

    // From the stored keys alone, in a new run.
    App later{testing::quickSettings()};
    later.startup(host);
    // Nothing is confirmed here and this App has no memory of the earlier run, so success means
    // that the hop keys and the cluster's key all came from the profile. `prompted` is only
    // appended to and not compared again.
    auto again = connectAnswering(later, {id, tc::kUser1.password, false, ""}, tc::kUser1.password, prompted);
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_TRUE(again->Success) << again->Message;
    later.shutdown();
}

// One test, because it replaces the rotating server's key as it goes.
TEST_F(ConnectCluster, TrustOnFirstUseAndChangedKeys) {
    const std::string id = saveProfile(tc::kRotatePort, tc::kUser1);
    JSON first;
    {
        // A home without OpenSSH files.
        testing::ScopedEnv sshHome("HOME", home.path().string());
        first = *app.call("ConnectCluster", JSON::array({{{"clusterId", id}, {"password", tc::kUser1.password}}}));
    }
    // Comparing the whole object also catches a field that is added, missing or renamed, which
    // checks of single fields would let through.
    EXPECT_EQ(first, (JSON{{"success", false},
                           {"message", "这是首次连接，请确认主机指纹"},
                           {"fingerprint", tc::opensshFingerprint(tc::kRotatePort)},
                           {"needsTrust", true},
                           {"slurmVersion", ""},
                           {"knownHosts", "absent"}}));
    EXPECT_EQ(storedFingerprint(id), "");
    const std::string shown = first["fingerprint"];

    // The key changes before the user confirms: asked again with the new one.
    const std::string second = rotateKey();
    // rfind with position 0 tests for a prefix. Together with the next check it makes sure the
    // script really changed the key; with the same key, the attempt below would simply connect.
    ASSERT_EQ(second.rfind("SHA256:", 0), 0U) << second;
    ASSERT_NE(second, shown);
    // The consent holds for one fingerprint. The flag is true, but it comes with the old key while
    // the server now shows the second, so the question is put again and nothing is stored.
    auto again = connect(id, tc::kUser1.password, true, shown);
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_TRUE(again->NeedsTrust);
    EXPECT_FALSE(again->Success);
    EXPECT_EQ(again->Fingerprint, second);
    EXPECT_EQ(storedFingerprint(id), "");
    EXPECT_FALSE(app.IsConnected(id));

    auto confirmed = connect(id, tc::kUser1.password, true, second);
    ASSERT_TRUE(confirmed.ok()) << confirmed.error().message();
    EXPECT_TRUE(confirmed->Success);
    EXPECT_EQ(confirmed->Message, "连接成功");
    EXPECT_EQ(confirmed->Fingerprint, second);
    EXPECT_FALSE(confirmed->NeedsTrust);
    EXPECT_TRUE(remote::parseSlurmVersion(confirmed->SlurmVersion).ok()) << confirmed->SlurmVersion;
    EXPECT_EQ(confirmed->SlurmVersion.find('\n'), std::string::npos);
    EXPECT_EQ(storedFingerprint(id), second);
    EXPECT_TRUE(app.IsConnected(id));

    // A stored key that changes is refused on the key, whatever the password
    // and whatever the page confirms.
    const std::string third = rotateKey();
    // Ends the connection made under the second key, so that the last IsConnected check speaks of
    // the refused attempt alone.
    app.DisconnectCluster(id);
    // The password is wrong as well, yet the error names the key, which shows that the key is
    // checked before any login. Confirming the third key does not replace a stored one.
    EXPECT_EQ(failure(connect(id, "wrong password", true, third)),
              "SSH 连接失败: SSH 主机指纹已变化：已保存 " + second + "，当前 " + third);
    EXPECT_EQ(storedFingerprint(id), second);
    EXPECT_FALSE(app.IsConnected(id));
}

// A key the user confirmed stays confirmed for the run when the password
// then turns out wrong; another key is still asked about, and saving the
// profile leaves it with the trust it was saved with.
// The first trust tells what the user's known_hosts says of the server's
// key, and the file stays as it was.
TEST_F(ConnectCluster, AFirstTrustConsultsTheUsersKnownHosts) {
    // HOME stays redirected for the whole test, so the app reads the known_hosts written here. The
    // ssh tools below are given explicit paths.
    testing::ScopedEnv sshHome("HOME", home.path().string());
    const std::string id = saveProfile(tc::kMainPort, tc::kUser1);
    const std::filesystem::path ssh = home.path() / ".ssh";
    const std::filesystem::path knownHosts = ssh / "known_hosts";
    std::filesystem::create_directories(ssh);
    // Asks without accepting, so no trust is stored and the same profile can be asked again for
    // each state of the file.
    auto knownHostsSays = [&] {
        auto r = connect(id, tc::kUser1.password);
        EXPECT_TRUE(r.ok() && r->NeedsTrust) << failure(r);
        return r ? r->KnownHosts : "<error>";
    };
    EXPECT_EQ(knownHostsSays(), "absent");

    const std::string port = std::to_string(tc::kMainPort);
    const std::string scan = "ssh-keyscan -p " + port + " " + tc::kHost + " 2>/dev/null > " + knownHosts.string();
    ASSERT_EQ(std::system(scan.c_str()), 0);
    EXPECT_EQ(knownHostsSays(), "match");
    // Rewrites the file in place with hashed host names. The check that the plain host is gone
    // makes sure the second "match" comes from a hashed entry.
    ASSERT_EQ(std::system(("ssh-keygen -q -H -f " + knownHosts.string() + " >/dev/null 2>&1").c_str()), 0);
    const std::string hashed = testing::fileContents(knownHosts);
    ASSERT_EQ(hashed.find(tc::kHost), std::string::npos) << hashed;
    EXPECT_EQ(knownHostsSays(), "match");

    // Other keys of every type for the same host: whichever the server shows, it is not the user's.
    std::string others;
    for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
        const std::string key = (ssh / type).string();
        ASSERT_EQ(std::system(("ssh-keygen -q -t " + std::string(type) + " -N '' -f " + key + " >/dev/null").c_str()),
                  0);
        others += "[" + std::string(tc::kHost) + "]:" + port + " " + testing::fileContents(key + ".pub");
    }
    // Opening the stream truncates the file, so the matching entries are gone. The temporary
    // closes at the end of the statement, before the app reads the file.
    std::ofstream(knownHosts) << others;
    EXPECT_EQ(knownHostsSays(), "mismatch");
    EXPECT_EQ(storedFingerprint(id), "");

    // Trusting goes on as before, and nothing is written to the user's file.
    const std::string key = tc::opensshFingerprint(tc::kMainPort);
    auto trusted = connect(id, tc::kUser1.password, true, key);
    ASSERT_TRUE(trusted.ok()) << trusted.error().message();
    EXPECT_TRUE(trusted->Success) << trusted->Message;
    // Empty because no question was put: the key was confirmed in the request, so there was
    // nothing to advise on.
    EXPECT_EQ(trusted->KnownHosts, "");
    EXPECT_EQ(storedFingerprint(id), key);
    EXPECT_EQ(testing::fileContents(knownHosts), others);
}

TEST_F(ConnectCluster, AConfirmedKeyIsNotAskedForAgainAfterAWrongPassword) {
    // The relay keeps the profile's address the same while the server behind it can be switched.
    testing::TcpRelay relay(tc::kMainPort);
    const std::string id = saveProfile(relay.port(), tc::kUser1);
    const std::string mainKey = tc::opensshFingerprint(tc::kMainPort);
    const std::string refusedPassword =
        "SSH 连接失败: 用户名或密码错误（服务器拒绝了 password 和 keyboard-interactive 认证）";
    // An ASSERT in a lambda leaves only the lambda, so the test goes on after a failed one.
    auto asks = [&](const Result<ConnectResult>& r, const std::string& fingerprint) {
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_TRUE(r->NeedsTrust);
        EXPECT_EQ(r->Fingerprint, fingerprint);
    };

    asks(connect(id, "wrong password"), mainKey);
    EXPECT_EQ(failure(connect(id, "wrong password", true, mainKey)), refusedPassword);
    // The next attempts, as the page makes them, go straight to the password.
    EXPECT_EQ(failure(connect(id, "wrong password")), refusedPassword);
    // The key is confirmed but not in the profile: it is stored only once a connect succeeds, so
    // the attempt above relied on the memory of the run.
    EXPECT_EQ(storedFingerprint(id), "");

    // The same profile reaching a server with another key is asked about.
    relay.retarget(tc::kRotatePort);
    auto other = connect(id, tc::kUser1.password);
    ASSERT_TRUE(other.ok()) << other.error().message();
    // Makes sure the relay now leads to another key. The call after it compares the fingerprint
    // with itself, so what it adds is the check that the question was asked.
    ASSERT_NE(other->Fingerprint, mainKey);
    asks(other, other->Fingerprint);
    EXPECT_FALSE(app.IsConnected(id));
    relay.retarget(tc::kMainPort);

    // Saving the profile without a fingerprint clears the trust of the run too.
    ASSERT_TRUE(app.SaveCluster(FreeClusterConfig{id, "p", tc::kHost, relay.port(), tc::kUser1.user, "", {}}).ok());
    asks(connect(id, "wrong password"), mainKey);
    EXPECT_EQ(failure(connect(id, "wrong password", true, mainKey)), refusedPassword);

    // Sends no confirmation: the one given with the wrong password still counts, and this success
    // is what finally stores the key.
    auto connected = connect(id, tc::kUser1.password);
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    EXPECT_TRUE(connected->Success) << connected->Message;
    EXPECT_EQ(storedFingerprint(id), mainKey);
}

TEST_F(ConnectCluster, FailuresOfTheDialInTheUsersWords) {
    const std::string trusted = tc::opensshFingerprint(tc::kMainPort);
    struct Case {
        std::string host;
        int port;
        std::string password;
        std::string fingerprint;
        std::string error;
    };
    // Only the wrong password needs a trusted key, since the other two fail before a server shows
    // one. The refused case relies on nothing listening on port 1.
    const std::vector<Case> cases = {
        {tc::kHost, tc::kMainPort, "wrong", trusted,
         "SSH 连接失败: 用户名或密码错误（服务器拒绝了 password 和 keyboard-interactive 认证）"},
        {tc::kHost, 1, tc::kUser1.password, "", "SSH 连接失败: 连接 127.0.0.1:1 被拒绝"},
        {"bad host!", 2422, tc::kUser1.password, "", "SSH 连接失败: 无法解析主机名 bad host!"},
    };
    for (const Case& c : cases) {
        auto saved =
            app.SaveCluster(FreeClusterConfig{"", "failing", c.host, c.port, tc::kUser1.user, c.fingerprint, {}});
        ASSERT_TRUE(saved.ok()) << saved.error().message();
        auto r = connect(saved->ID, c.password);
        EXPECT_EQ(failure(r), c.error);
        EXPECT_FALSE(app.IsConnected(saved->ID));
    }
}

TEST_F(ConnectCluster, AProfileDeletedWhileConnectingGetsNoConnection) {
    // The link stalls while the dial runs, the profile is deleted meanwhile,
    // and then the dial and the Slurm check go through.
    testing::TcpRelay relay(tc::kMainPort);
    // The key is stored beforehand, so the dial runs through without stopping at a trust question.
    const std::string id = saveProfile(relay.port(), tc::kUser1, tc::opensshFingerprint(tc::kMainPort));
    std::thread connecting([&] {
        auto r = connect(id, tc::kUser1.password);
        EXPECT_EQ(failure(r), "集群配置不存在");
    });
    // The deletion must come after the dial has begun. Deleted earlier, the profile would be
    // missing at the first lookup, which gives the same message, and the check after the dial
    // would go untested.
    ASSERT_TRUE(eventually([&] { return relay.accepted() == 1; }));
    relay.freeze();
    ASSERT_TRUE(app.DeleteCluster(id).ok());
    relay.thaw();
    connecting.join();
    EXPECT_FALSE(app.IsConnected(id));
    EXPECT_EQ(testing::AppPeer::connection(app, id).error().message(), "请先连接集群");
}

// The login and the confirmed key are both good here; only the Slurm check fails. A key is stored
// after the whole connect has passed, not when it is accepted.
TEST_F(ConnectCluster, AClusterWithoutSbatchIsRefusedAndItsKeyNotStored) {
    const std::string id = saveProfile(tc::kMainPort, tc::kNoSbatch);
    auto r = connect(id, tc::kNoSbatch.password, true, tc::opensshFingerprint(tc::kMainPort));
    EXPECT_EQ(failure(r), "SSH 已连接，但 Slurm 环境检查失败: 缺少 Slurm 命令: sbatch");
    EXPECT_EQ(storedFingerprint(id), "");
    EXPECT_FALSE(app.IsConnected(id));
}

TEST_F(ConnectCluster, SlurmVersions) {
    const std::string fingerprint = tc::opensshFingerprint(tc::kMainPort);
    // A connection of the test's own, apart from the app's, used to rewrite the version file
    // between the cases.
    remote::DialResult fakever = remote::DialCluster(remote::sshConnectRequest{
        tc::kHost, tc::kMainPort, tc::kFakeVersion.user, tc::kFakeVersion.password, fingerprint, false, "", {}});
    ASSERT_FALSE(fakever.error.has_value()) << fakever.error->message();
    const std::string original = *fakever.connection->Run("cat ~/squeue-version");

    struct Case {
        std::string printed;
        std::string error;  // empty: connects
    };
    // Versions are held against 19.05 as the lowest: 19.05.0 passes and 19.04.1 does not, and two
    // parts as in 20.11 are enough. The word in front counts too: "slurm" and "slurm-wlm" are
    // recognised, "slurm-foo" is not, even with a version that would pass.
    const std::vector<Case> cases = {
        {"slurm 19.05.0", ""},
        {"slurm-wlm 22.05.8", ""},
        {"slurm 20.11", ""},
        {"slurm 19.04.1", "当前 Slurm 19.04.1 低于客户端支持的最低版本 19.05"},
        {"slurm 18.08.9", "当前 Slurm 18.08.9 低于客户端支持的最低版本 19.05"},
        {"slurm-foo 22.05.8", "无法识别 Slurm 版本: slurm-foo 22.05.8"},
        {"", "无法识别 Slurm 版本: "},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(fakever.connection->Run("printf '%s\\n' " + quoteShellWord(c.printed) + " >~/squeue-version").ok());
        // A profile for each case, saved without a fingerprint, so that a key stored by an earlier
        // success cannot hide one wrongly stored by a failure.
        const std::string id = saveProfile(tc::kMainPort, tc::kFakeVersion);
        auto r = connect(id, tc::kFakeVersion.password, true, fingerprint);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << c.printed << ": " << r.error().message();
            EXPECT_EQ(r->SlurmVersion, c.printed);
            EXPECT_EQ(storedFingerprint(id), fingerprint);
        } else {
            EXPECT_EQ(failure(r), c.error) << c.printed;
            EXPECT_EQ(storedFingerprint(id), "") << c.printed;
            EXPECT_FALSE(app.IsConnected(id));
        }
    }
    (void)fakever.connection->Run("printf '%s\\n' " + quoteShellWord(original) + " >~/squeue-version");
}

TEST_F(ConnectCluster, ReconnectReplacesAndDisconnectEnds) {
    const std::string id = connectedProfile();
    // Keeping this handle lets the test see what became of the connection after the app has
    // replaced it.
    auto old = testing::AppPeer::connection(app, id);
    ASSERT_TRUE(old.ok());

    // Two connects at once: both dial and check; the last one registered stays.
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            auto r = connect(id, tc::kUser1.password);
            EXPECT_TRUE(r.ok() && r->Success);
        });
    }
    for (auto& t : threads) t.join();
    auto current = testing::AppPeer::connection(app, id);
    ASSERT_TRUE(current.ok());
    EXPECT_NE(*current, *old);
    // The replaced connection is closed, not just forgotten: a holder of the old handle gets an
    // error. The next line shows that closing it left the registered one working.
    EXPECT_EQ((*old)->Run("true").error().message(), "连接已断开");
    EXPECT_EQ(*(*current)->Run("echo still here"), "still here");

    EXPECT_EQ(*app.call("IsConnected", JSON::array({id})), JSON(true));
    // The method returns nothing, which arrives as JSON null.
    EXPECT_EQ(*app.call("DisconnectCluster", JSON::array({id})), JSON(nullptr));
    EXPECT_EQ(*app.call("IsConnected", JSON::array({id})), JSON(false));
    EXPECT_EQ(testing::AppPeer::connection(app, id).error().message(), "请先连接集群");
    EXPECT_EQ((*current)->Run("true").error().message(), "连接已断开");
    app.DisconnectCluster(id);  // not connected: nothing happens
    app.DisconnectCluster("no-such-cluster");
}

}  // namespace
}  // namespace veltra
