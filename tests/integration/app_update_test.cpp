// The update operations as the page reaches them through App, and the
// update part of App's shut-down, against a local HTTPS host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/app.hpp"
#include "tests/integration/update_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/recording_host.hpp"

namespace veltra::update {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::HTTPSServer;
using testing::RecordingHost;
using testing::ScopedEnv;

class AppUpdateTest : public UpdateHostTest {
protected:
    // Builds a new list at each call, in the order the host recorded the events, so a caller that
    // waits for a status has to call again.
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (const auto& e : host_.events()) {
            if (e.name == "update:progress") out.push_back(e.payload["status"]);
        }
        return out;
    }

    // As a member it is set before the test body constructs its App.
    ScopedEnv xdg_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
    // Outlives the App, which is a local of the test body and is given this host at startup.
    RecordingHost host_;
};

TEST_F(AppUpdateTest, BoundOperationsAnswerThePageAndShutDownEndsARunningDownloadFirst) {
    const std::string package(512 * 1024, 'p');
    serveManifest(manifest(905, package));
    HTTPSServer::Reply stalled;
    stalled.body = package;
    // Only 128 KiB of the 512 KiB go out and the reply is then held, so the download is still
    // running when shut-down comes.
    stalled.cutAfter = 128 * 1024;
    stalled.hold = true;
    server_.on(kPackagePath, stalled);

    AppSettings appSettings;
    appSettings.update = settings();
    App app(appSettings);
    app.startup(host_);

    auto none = app.call("InstallDownloadedUpdate", json::array());
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "更新包尚未下载完成");

    // The note the installer script left after an update that did not take.
    std::filesystem::create_directories(cacheDir());
    std::ofstream(cacheDir() + "/install-failed") << "start\n";
    auto state = app.call("GetUpdateState", json::array());
    ASSERT_TRUE(state.ok()) << state.error().message();
    EXPECT_EQ(*state, (json{{"service", "self"},
                            {"serviceMessage", ""},
                            {"installFailure", "上次更新未能完成：新版本无法启动，已恢复原来的版本"}}));
    // The first read used the note up: a failure is reported once, then the field is empty.
    EXPECT_EQ(app.call("GetUpdateState", json::array())->at("installFailure"), "");

    auto checked = app.call("CheckForUpdates", json::array());
    ASSERT_TRUE(checked.ok()) << checked.error().message();
    EXPECT_EQ((*checked)["available"], true);
    EXPECT_EQ((*checked)["versionCode"], 905);
    EXPECT_EQ((*checked)["currentVersionCode"], 904);
    EXPECT_EQ((*checked)["packageUrl"], server_.url(kPackagePath));
    EXPECT_EQ((*checked)["platform"], "linux-x64");

    auto started = app.call("StartUpdateDownload", json::array());
    ASSERT_TRUE(started.ok()) << started.error().message();
    // The call answers null without waiting for the package; progress comes through the host's
    // events.
    EXPECT_TRUE(started->is_null());
    // Shut-down must meet a download that has already reported; without this wait it could come
    // first and leave no status to check.
    ASSERT_TRUE(eventually([&] { return !statuses().empty(); }));

    // The download must have told the window of its end before shut-down
    // returns: the window goes away right after.
    app.shutdown();
    const std::vector<std::string> seen = statuses();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "cancelled");
    // The count must stand still for 200 ms, so a download thread that outlived shut-down and
    // still reported would be caught here.
    const std::size_t events = host_.events().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(host_.events().size(), events);
    EXPECT_TRUE(host_.warnings.empty());
}

}  // namespace
}  // namespace veltra::update
