/*
 * Exercises the application object: profiles, argument checks, the behaviour without a usable
 * store, and the page contract. Operations are run either by name through App::call with JSON
 * arguments, as the page does, or directly through the typed methods. Each test that starts the
 * application first points XDG_CONFIG_HOME at its own temporary directory, where the store keeps
 * config.json, and shuts the application down at the end. What must be on disk is checked by
 * opening that file with a second Store.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "tests/support/recording_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace veltra {
namespace {

using nlohmann::json;
using testing::RecordingHost;
using testing::ScopedEnv;
using testing::TempDir;

// Gives each test a started application on an empty store. The member order matters: home must
// exist before xdg takes its path, and app comes last so that it is destroyed first, while the
// host and the directory still exist.
class AppTest : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv xdg{"XDG_CONFIG_HOME", home.path().string()};
    RecordingHost host;
    App app;

    void SetUp() override { app.startup(host); }
    void TearDown() override { app.shutdown(); }

    // Uses EXPECT because a fatal ASSERT returns without a value, which this function cannot do.
    // After a failure it returns a null json and the test goes on.
    json call(std::string_view op, const json& args) {
        auto r = app.call(op, args);
        EXPECT_TRUE(r.ok()) << op << ": " << (r.ok() ? "" : r.error().message());
        return r.ok() ? *r : json();
    }
    // An operation that succeeds against expectation yields "", so the caller's comparison with a
    // message fails as well.
    std::string failure(std::string_view op, const json& args) {
        auto r = app.call(op, args);
        EXPECT_FALSE(r.ok()) << op;
        return r.ok() ? "" : r.error().message();
    }
};

TEST_F(AppTest, SaveClusterNormalisesAndChecksInOrder) {
    struct Case {
        json config;
        std::string error;  // empty: saved
        std::string host;
        std::int64_t port;
    };
    // Trimming covers Unicode blanks: U+3000 is cut from the host, and a username of only U+00A0
    // counts as empty. Port 0 becomes 22, ports 1 and 65535 are the outermost accepted, and 65536
    // and -22 are refused. The last case never reaches SaveCluster, because a port sent as text is
    // refused while the arguments are read.
    const std::vector<Case> cases = {
        {{{"name", " 甲 "}, {"host", "\u3000h.example \t"}, {"username", " u "}, {"port", 0}}, "", "h.example", 22},
        {{{"name", "n"}, {"host", "h"}, {"username", "u"}, {"port", 65535}}, "", "h", 65535},
        {{{"name", "n"}, {"host", "::1"}, {"username", "u"}, {"port", 1}}, "", "::1", 1},
        {{{"name", "n"}, {"host", "h"}, {"username", "u"}, {"port", 65536}}, "SSH 端口无效", "", 0},
        {{{"name", "n"}, {"host", "h"}, {"username", "u"}, {"port", -22}}, "SSH 端口无效", "", 0},
        {{{"name", "   "}, {"host", "h"}, {"username", "u"}, {"port", 22}}, "请填写集群名称、地址和用户名", "", 0},
        {{{"name", "n"}, {"host", "h"}, {"username", "\u00A0"}, {"port", 22}}, "请填写集群名称、地址和用户名", "", 0},
        // the blank fields are reported before the port
        {{{"name", ""}, {"host", "h"}, {"username", "u"}, {"port", 70000}}, "请填写集群名称、地址和用户名", "", 0},
        {{{"name", "n"}, {"host", "h"}, {"username", "u"}, {"port", "22"}}, "字段 port 无效：应为整数", "", 0},
    };
    for (const Case& c : cases) {
        auto r = app.call("SaveCluster", json::array({c.config}));
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok()) << c.config;
            EXPECT_EQ(r.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.config << r.error().message();
        EXPECT_EQ((*r)["host"], c.host);
        EXPECT_EQ((*r)["port"], c.port);
        EXPECT_EQ((*r)["authType"], "free");
        // No case sends an ID, so the store has to make one, which is 16 characters long.
        EXPECT_EQ((*r)["id"].get<std::string>().size(), 16u);
    }
    // Only the first three cases are saved; a refused one must leave no profile behind.
    EXPECT_EQ(call("ListClusters", json::array()).size(), 3u);
}

TEST(AppProfiles, EditingReplacesTheFingerprintAsSentAndKeepsTheLastWorkDirectory) {
    TempDir home;
    ScopedEnv xdg{"XDG_CONFIG_HOME", home.path().string()};
    const auto file = home.path() / "Brackwell" / "config.json";
    std::filesystem::create_directories(file.parent_path());
    // Written before startup, because the store reads the file when it opens. The work directory
    // has to come from here, since a save request does not set it.
    std::ofstream(file) << R"({"clusters": [{"id": "p1", "name": "n", "host": "h", "port": 22, "username": "u",
                               "fingerprint": "SHA256:old", "lastWorkDir": "/home/u/run"}]})";
    RecordingHost host;
    App app;
    app.startup(host);

    // The page sends the fingerprint back unchanged while the host changes: kept as sent.
    auto edited = app.SaveCluster({"p1", "n2", "other", 22, "u", "SHA256:old", {}});
    ASSERT_TRUE(edited.ok());
    EXPECT_EQ(edited->Fingerprint, "SHA256:old");
    // An empty fingerprint clears the trust; the last directory survives every edit.
    ASSERT_TRUE(app.SaveCluster({"p1", "n2", "other", 22, "u", "", {}}).ok());
    // A second store on the same file shows what was written, not what the running application
    // holds in memory.
    auto reopened = Store::open(file.string());
    ASSERT_TRUE(reopened.ok());
    auto record = (*reopened)->FindCluster("p1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Name, "n2");
    EXPECT_EQ(record->Host, "other");
    EXPECT_EQ(record->Fingerprint, "");
    EXPECT_EQ(record->LastWorkDir, "/home/u/run");
    app.shutdown();
}

// The login fields: an older profile without them reads as a password
// profile; the others are checked, stored in config.json and returned.
TEST(AppProfiles, LoginFieldsAreCheckedStoredAndReturned) {
    TempDir home;
    ScopedEnv xdg{"XDG_CONFIG_HOME", home.path().string()};
    const auto file = home.path() / "Brackwell" / "config.json";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({"clusters": [{"id": "old", "name": "n", "host": "h", "port": 22, "username": "u"}]})";
    RecordingHost host;
    App app;
    app.startup(host);
    // The missing login method is filled in by summaryOf, while an empty key file or jump host is
    // left out of the JSON altogether.
    const json old = toJSON(app.ListClusters().at(0));
    EXPECT_EQ(old["authMethod"], "password");
    EXPECT_FALSE(old.contains("identityFile"));
    EXPECT_FALSE(old.contains("jumpHost"));

    const json base{{"name", "n"}, {"host", "h"}, {"username", "u"}};
    struct Case {
        json fields;
        std::string error;  // empty: saved
    };
    // Method names are compared exactly, so "PublicKey" is refused. A jump list fails on an empty
    // hop, such as the one between the commas of "gw,,other", and on a port above 65535. The
    // numeric identityFile is stopped earlier, while the arguments are read.
    const std::vector<Case> cases{
        {{{"authMethod", "publicKey"}, {"identityFile", " ~/.ssh/cluster "}, {"jumpHost", " alice@gw:2201,[::1] "}},
         ""},
        {{{"authMethod", "agent"}}, ""},
        {{{"authMethod", "PublicKey"}}, "认证方式无效：应为 password、publicKey 或 agent"},
        {{{"jumpHost", "gw,,other"}}, "跳板机格式无效：应为 [用户名@]主机[:端口]，多个跳板机用英文逗号分隔"},
        {{{"jumpHost", "gw:99999"}}, "跳板机格式无效：应为 [用户名@]主机[:端口]，多个跳板机用英文逗号分隔"},
        {{{"identityFile", 7}}, "字段 identityFile 无效：应为文本"},
    };
    for (const Case& c : cases) {
        json config = base;
        // Lays the case's keys over the valid base profile, so a refusal can only come from the
        // login fields.
        config.update(c.fields);
        auto r = app.call("SaveCluster", json::array({config}));
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok()) << config;
            EXPECT_EQ(r.error().message(), c.error);
        } else {
            ASSERT_TRUE(r.ok()) << config << r.error().message();
        }
    }
    const std::vector<ClusterSummary> listed = app.ListClusters();
    // The profile from the file comes first, then the two accepted cases in the order they were
    // saved. The blanks around the key path and the jump list are gone.
    ASSERT_EQ(listed.size(), 3U);
    EXPECT_EQ(listed[1].AuthMethod, "publicKey");
    EXPECT_EQ(listed[1].IdentityFile, "~/.ssh/cluster");
    EXPECT_EQ(listed[1].JumpHost, "alice@gw:2201,[::1]");
    EXPECT_EQ(listed[2].AuthMethod, "agent");
    auto reopened = Store::open(file.string());
    ASSERT_TRUE(reopened.ok());
    const auto stored = (*reopened)->FindCluster(listed[1].ID);
    ASSERT_TRUE(stored);
    // The key path is stored as typed, with its "~"; it is expanded only when a connect needs the
    // file.
    EXPECT_EQ(std::tie(stored->AuthMethod, stored->IdentityFile, stored->JumpHost),
              std::tie(listed[1].AuthMethod, listed[1].IdentityFile, listed[1].JumpHost));
    app.shutdown();
}

// A key profile needs no password: without its key file the connect says
// which file is missing, before anything is dialled.
TEST(AppProfiles, AKeyProfileConnectsWithoutAPasswordAndNamesAMissingKey) {
    TempDir home;
    ScopedEnv xdg{"XDG_CONFIG_HOME", home.path().string()};
    // HOME decides what "~" in the key path stands for, so the error below can name a path inside
    // the temporary directory.
    ScopedEnv userHome{"HOME", home.path().string()};
    RecordingHost host;
    App app;
    app.startup(host);
    // The empty ID asks for a new profile. Nothing has to listen on port 9, since the missing key
    // file ends the connect first.
    auto saved = app.SaveCluster({"", "n", "127.0.0.1", 9, "u", "", "publicKey", "~/keys/none", ""});
    ASSERT_TRUE(saved.ok());
    auto connected = app.ConnectCluster({saved->ID, "", false, ""});
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error().message(), "SSH 连接失败: 找不到私钥文件: " + home.path().string() + "/keys/none");
    // Saving under the same ID turns this profile into a password login. The same connect request
    // now fails for want of a password, so the saved method decides what a connect needs.
    auto password = app.SaveCluster({saved->ID, "n", "127.0.0.1", 9, "u", "", "password", "", ""});
    ASSERT_TRUE(password.ok());
    EXPECT_EQ(app.ConnectCluster({saved->ID, "", false, ""}).error().message(), "请输入 SSH 密码");

    // No connect is running, so no prompt is open, and a late answer gets an error instead of
    // being ignored.
    const auto stale = app.call("AnswerAuthPrompt", json::array({"0123456789abcdef", json::array({"x"})}));
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error().message(), "认证提示不存在或已经结束");
    app.shutdown();
}

TEST_F(AppTest, DeleteCluster) {
    json a = call("SaveCluster", json::array({{{"name", "a"}, {"host", "h"}, {"username", "u"}}}));
    json b = call("SaveCluster", json::array({{{"name", "b"}, {"host", "h"}, {"username", "u"}}}));
    // A blank ID and an unknown one are told apart by their messages, and neither may remove a
    // profile.
    EXPECT_EQ(failure("DeleteCluster", json::array({" \t"})), "缺少要删除的集群配置");
    EXPECT_EQ(failure("DeleteCluster", json::array({"0123456789abcdef"})), "集群配置不存在或已经被删除");
    // The ID is trimmed before the lookup, so the blanks around it do no harm and only the first
    // profile goes.
    call("DeleteCluster", json::array({" " + a["id"].get<std::string>() + " "}));
    json list = call("ListClusters", json::array());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], b["id"]);
    EXPECT_FALSE(app.IsConnected(a["id"]));
}

// SaveCluster looks the ID up only to carry over stored fields and accepts finding none. A given
// ID is therefore kept as it is, and saving a profile that has been deleted adds it again.
TEST_F(AppTest, SavingWithAnUnknownIDAddsTheProfileUnderThatID) {
    json saved = call("SaveCluster", json::array({{{"id", "gone"}, {"name", "n"}, {"host", "h"}, {"username", "u"}}}));
    EXPECT_EQ(saved["id"], "gone");
    EXPECT_EQ(call("ListClusters", json::array())[0]["id"], "gone");
}

TEST_F(AppTest, ArgumentsAreChecked) {
    // Messages count positions from 1, so an empty array lacks argument 1. All four calls fail
    // before an operation runs.
    EXPECT_EQ(failure("SaveCluster", json::array()), "缺少第 1 个参数");
    EXPECT_EQ(failure("SaveCluster", json::array({"x"})), "第 1 个参数无效：应为对象");
    EXPECT_EQ(failure("DeleteCluster", json::object()), "调用参数必须是 JSON 数组");
    EXPECT_EQ(failure("NoSuchOperation", json::array()), "未知操作: NoSuchOperation");
    EXPECT_TRUE(App::isOperation("ListClusters"));
    // startup is a public method of App, but a hook for the host and not a bound operation.
    EXPECT_FALSE(App::isOperation("startup"));
}

// Checking reads the arguments as a call does and refuses the same, but runs nothing.
TEST_F(AppTest, CheckingArgumentsRunsNothing) {
    const json saved = call("SaveCluster", json::array({{{"name", "a"}, {"host", "h"}, {"username", "u"}}}));
    const struct {
        std::string_view operation;
        json args;
        // Empty when the arguments must be accepted, otherwise the kind of error expected.
        std::optional<ErrorKind> refused;
    } cases[] = {
        {"DeleteCluster", json::array({saved["id"]}), std::nullopt},
        {"SaveCluster", json::array({{{"name", "b"}, {"host", "h"}, {"username", "u"}}}), std::nullopt},
        {"SaveCluster", json::array({{{"port", "22"}}}), ErrorKind::InvalidArgument},
        {"ResizeShell", json::array({"s1", 80, 24.5}), ErrorKind::InvalidArgument},
        {"DeleteCluster", json::object(), ErrorKind::InvalidArgument},
        {"NoSuchOperation", json::array(), ErrorKind::NotFound},
    };
    for (const auto& c : cases) {
        const Status checked = App::checkArguments(c.operation, c.args);
        ASSERT_EQ(checked.ok(), !c.refused) << c.operation << " " << c.args;
        if (c.refused) {
            EXPECT_TRUE(checked.error().is(*c.refused)) << c.operation;
            // Only refused cases go on to a call, because an accepted one would really run there.
            // Both routes must give the same message.
            EXPECT_EQ(checked.error().message(), failure(c.operation, c.args)) << c.operation;
        }
    }
    EXPECT_EQ(call("ListClusters", json::array()).size(), 1u);
}

TEST(AppStoreCheck, AStoreThatFailedToOpenGivesItsErrorAndAnEmptyList) {
    TempDir home;
    ScopedEnv xdg{"XDG_CONFIG_HOME", home.path().string()};
    std::filesystem::create_directories(home.path() / "Brackwell");
    std::ofstream(home.path() / "Brackwell" / "config.json") << "{not json";
    RecordingHost host;
    App app;
    app.startup(host);
    // Startup goes on without a store, and the call still succeeds, because ListClusters returns a
    // plain list with no room for an error.
    auto list = app.call("ListClusters", json::array());
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(*list, json::array());
    // The page learns why the list is empty, with the file to look at.
    const std::string why = "读取本地配置失败: " + (home.path() / "Brackwell" / "config.json").string() +
                            ": 不是有效的 JSON（第 1 行第 3 列）";
    EXPECT_EQ(*app.call("GetLocalConfigError", json::array()), json(why));
    // This request is valid and "x" below names no profile, yet both calls report the store's
    // error, because storeCheck runs before any look at the input.
    auto saved = app.SaveCluster({"", "n", "h", 22, "u", "", {}});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message(), why);
    EXPECT_EQ(app.DeleteCluster("x").error().message(), why);
    app.shutdown();
}

TEST(AppStoreCheck, BeforeStartupTheStoreIsNotInitialised) {
    // Needs no temporary directory: the constructor only keeps the function that opens the store,
    // and startup is what calls it. Nothing has been started, so there is nothing to shut down
    // either.
    App app;
    EXPECT_EQ(app.SaveCluster({"", "n", "h", 22, "u", "", {}}).error().message(), "本地配置尚未初始化");
    EXPECT_TRUE(app.ListClusters().empty());
    EXPECT_EQ(app.GetLocalConfigError(), "本地配置尚未初始化");
}

TEST_F(AppTest, AWorkingStoreHasNoError) { EXPECT_EQ(call("GetLocalConfigError", json::array()), json("")); }

// The hosts of the user's ~/.ssh/config go to the page as records.
TEST_F(AppTest, ListSSHConfigHostsReadsTheUsersConfig) {
    ScopedEnv sshHome("HOME", home.path().string());
    // Without a config file the list is empty and there is no error. The second call finds the
    // file written in between, so the hosts are read at the time of the call and not at startup.
    EXPECT_EQ(call("ListSSHConfigHosts", json::array()), json::array());
    std::filesystem::create_directories(home.path() / ".ssh");
    std::ofstream(home.path() / ".ssh" / "config") << "Host login\n  HostName login.example\n  User ann\n"
                                                   << "  IdentityFile ~/keys/id\n  ProxyJump bastion:2201\n";
    // The port is filled in as 22 because the config names none, and "~" is expanded with HOME.
    // The jump host is passed on as written.
    EXPECT_EQ(call("ListSSHConfigHosts", json::array()),
              json::array({{{"alias", "login"},
                            {"host", "login.example"},
                            {"port", 22},
                            {"username", "ann"},
                            {"identityFile", (home.path() / "keys" / "id").string()},
                            {"jumpHost", "bastion:2201"}}}));
}

// The contract tells each operation's arguments by distinct names, in the
// kinds the table reads them as, and a record argument by the keys its parser
// reads: a value of another kind under any of those keys is refused by name.
TEST(AppContract, ArgumentsAreNamedAndRecordKeysAreThoseTheParserReads) {
    const json contract = App::contract();
    // Translates the contract's kind names into the argument kinds of the operations. A lookup
    // with at throws on a name that is missing, so a new kind needs an entry here and in the map
    // below.
    const std::map<std::string, App::ArgumentKind> kinds{{"string", App::ArgumentKind::Text},
                                                         {"number", App::ArgumentKind::Integer},
                                                         {"boolean", App::ArgumentKind::Boolean},
                                                         {"record", App::ArgumentKind::Record},
                                                         {"list", App::ArgumentKind::TextList}};
    // One acceptable value for each kind. They fill the other positions of a call, so that a
    // refusal can only come from the key under test.
    const std::map<App::ArgumentKind, json> fitting{{App::ArgumentKind::Text, ""},
                                                    {App::ArgumentKind::Integer, 0},
                                                    {App::ArgumentKind::Boolean, false},
                                                    {App::ArgumentKind::Record, json::object()},
                                                    {App::ArgumentKind::TextList, json::array()}};
    ASSERT_EQ(contract["operations"].size(), App::operationNames().size());
    for (std::string_view name : App::operationNames()) {
        SCOPED_TRACE(std::string(name));
        const json& arguments = contract["operations"][std::string(name)]["arguments"];
        const std::vector<App::ArgumentKind> expected = App::operationArguments(name);
        ASSERT_EQ(arguments.size(), expected.size());
        std::set<std::string> names;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const std::string argumentName = arguments[i]["name"];
            EXPECT_FALSE(argumentName.empty());
            // insert reports false for a name that is already in the set, which catches two
            // arguments of one operation sharing a name.
            EXPECT_TRUE(names.insert(argumentName).second) << argumentName;
            EXPECT_EQ(kinds.at(arguments[i]["shape"]["kind"]), expected[i]);
            if (expected[i] != App::ArgumentKind::Record) continue;
            const json& keys = arguments[i]["shape"]["keys"];
            EXPECT_FALSE(keys.empty());
            for (const auto& [key, shape] : keys.items()) {
                json args = json::array();
                for (std::size_t j = 0; j < expected.size(); ++j) args.push_back(fitting.at(expected[j]));
                // A string key gets a number and any other key gets text, so the value is wrong in
                // either case. For the key port the record is {"port": "x"}, and the error must
                // contain "port". A key that the contract lists but the parser does not read would
                // be accepted, and the test would fail on the next check.
                args[i] = {{key, shape["kind"] == "string" ? json(1) : json("x")}};
                const Status checked = App::checkArguments(name, args);
                ASSERT_FALSE(checked.ok()) << key;
                EXPECT_NE(checked.error().message().find(key), std::string::npos) << checked.error().message();
            }
        }
    }
}

// Results and payloads are described by the keys their records always carry.
TEST(AppContract, ResultsAndEventsGiveTheirRecordsKeys) {
    const json contract = App::contract();
    const json& ops = contract["operations"];
    // The operation returns only a Status, so a success carries no value and its shape is null.
    EXPECT_EQ(ops["DeleteCluster"]["result"], json({{"kind", "null"}}));
    EXPECT_EQ(ops["StartShell"]["result"], json({{"kind", "string"}}));
    EXPECT_EQ(ops["IsConnected"]["result"], json({{"kind", "boolean"}}));
    // Left out when empty: only the keys always sent.
    EXPECT_EQ(ops["ListClusters"]["result"]["kind"], "list");
    // The whole object is compared, so a key that joins or leaves the set always sent, or changes
    // its kind, makes this fail.
    EXPECT_EQ(ops["ListClusters"]["result"]["element"]["keys"], json({{"id", {{"kind", "string"}}},
                                                                      {"name", {{"kind", "string"}}},
                                                                      {"authType", {{"kind", "string"}}},
                                                                      {"authMethod", {{"kind", "string"}}}}));
    EXPECT_EQ(ops["ReadJobOutput"]["result"]["keys"]["stdout"]["keys"]["content"], json({{"kind", "string"}}));
    EXPECT_EQ(ops["GetDashboard"]["result"]["keys"]["successRate"], json({{"kind", "null"}}));
    EXPECT_EQ(contract["events"]["shell:data"]["keys"], json({{"sessionId", {{"kind", "string"}}},
                                                              {"data", {{"kind", "string"}}},
                                                              {"closed", {{"kind", "boolean"}}},
                                                              {"message", {{"kind", "string"}}}}));
    // Only the outer shape is checked in this loop: the payload of each of these events must be a
    // record, whatever its keys.
    for (std::string_view event :
         {"shell:data", "transfer:progress", "update:progress", "update:available", "notification:activated"}) {
        EXPECT_EQ(contract["events"][std::string(event)]["kind"], "record") << event;
    }
}

}  // namespace
}  // namespace veltra
