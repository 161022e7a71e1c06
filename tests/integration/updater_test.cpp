// Checks, the scheduler and package downloads of the Updater against a local
// HTTPS host.
#include "update/updater.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/ascii_text.hpp"
#include "tests/integration/update_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/file_contents.hpp"

namespace veltra::update {
namespace {

using testing::eventually;
using testing::HTTPSServer;
using Reply = HTTPSServer::Reply;
namespace fs = std::filesystem;

// SetUp() publishes release 905 with this package, so a test starts from a working host and swaps
// single replies to create the condition it studies. A download builds on an earlier
// CheckForUpdates() that found a release, and it reports through the recorder, so tests wait with
// eventually() and then compare events, server hits and the cache directory. Updaters are locals,
// destroyed before the recorder they report to. The size, 716800 bytes, leaves room to cut a
// transfer partway, at 5000 or 307200 bytes.
const std::string kPackage(700 * 1024, 'p');

class UpdaterTest : public UpdateHostTest {
protected:
    void SetUp() override {
        serveManifest(manifest(905, kPackage));
        servePackage(Reply{});
    }
    // Replaces the body but leaves the manifest alone, so a body other than kPackage no longer
    // fits the published size or hash.
    void servePackage(Reply r, const std::string& body = kPackage) {
        r.body = body;
        server_.on(kPackagePath, r);
    }
    // Files in the cache other than finished packages (temporary downloads, staging).
    std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        // Before anything has created the cache directory there is nothing to list, and iterating
        // over it would throw.
        if (!fs::exists(cacheDir())) return out;
        for (const auto& e : fs::directory_iterator(cacheDir())) {
            // A bad file under the package's own name would pass unnoticed here, so tests check
            // cachedPackage() separately.
            if (e.path().extension() != ".zip") out.push_back(e.path().filename().string());
        }
        return out;
    }
    std::string cachedPackage() const { return cacheDir() + "/Veltra-905-linux-x64.zip"; }
    // Stays true once a download has ended. A test that starts another one must wait for a hit
    // count or for the newest status instead.
    bool finishedDownload() { return !recorder_.last().is_null(); }

    UpdateRecorder recorder_;
};

TEST_F(UpdaterTest, ACheckDescribesTheNewReleaseAndWhetherItMustBeTaken) {
    // The running client has code 904. A release is forced when it is newer and either its policy
    // is "force" or its minimum lies above 904: a minimum of 904 leaves 905 optional, 905 forces
    // it. Code 904 with "force" is not newer, so it is neither available nor forced.
    const struct {
        std::int64_t versionCode, minSupported;
        std::string policy;
        bool available, forced;
    } cases[] = {
        {905, 0, "optional", true, false}, {905, 904, "optional", true, false}, {905, 905, "optional", true, true},
        {905, 0, "force", true, true},     {904, 0, "force", false, false},     {903, 0, "optional", false, false},
    };
    // One updater serves all cases, so each result must come from the latest manifest and not from
    // an earlier check.
    Updater updater(settings(), recorder_.hooks());
    for (const auto& c : cases) {
        updatemanifest::Manifest m = manifest(c.versionCode, kPackage);
        m.MinSupportedVersionCode = c.minSupported;
        m.UpdatePolicy = c.policy;
        // The manifest carries the hash in capitals, while the result is expected in the form
        // sha256Of() gives.
        m.Packages["linux-x64"].SHA256 = asciiUpper(m.Packages["linux-x64"].SHA256);
        serveManifest(m);
        Result<UpdateCheckResult> r = updater.CheckForUpdates();
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->Available, c.available) << c.versionCode;
        EXPECT_EQ(r->Forced, c.forced) << c.versionCode << " " << c.minSupported << " " << c.policy;
        EXPECT_EQ(r->CurrentVersion, "0.9.4");
        EXPECT_EQ(r->Platform, "linux-x64");
        EXPECT_EQ(r->SecurityMessage, "当前构建未注入更新验签公钥，仅使用 HTTPS、文件大小和 SHA256 校验");
        if (c.available) {
            EXPECT_EQ(r->SHA256, sha256Of(kPackage));
            EXPECT_EQ(r->PackageURL, server_.url(kPackagePath));
            EXPECT_EQ(r->Version, "0.9.5");
            EXPECT_FALSE(r->Downloaded);
        } else {
            EXPECT_EQ(r->Version, "");
        }
    }
    // The last check found nothing newer: there is nothing to download.
    const Status start = updater.StartUpdateDownload();
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error().message(), "当前没有可下载的更新");
}

// Unlike a check that succeeds and finds nothing newer, a failed one must not discard the release
// already found. 905 is found first, then two unusable 906 manifests and a 503 follow, and the
// download must still deliver 0.9.5.
TEST_F(UpdaterTest, ACheckThatFailsKeepsTheUpdateFoundBefore) {
    Updater updater(settings(), recorder_.hooks());
    ASSERT_TRUE(updater.CheckForUpdates());

    updatemanifest::Manifest windowsOnly = manifest(906, kPackage);
    // The entry itself is valid and merely filed under another platform, so the missing linux-x64
    // key is what fails. It is copied into the list before the assignment replaces the map.
    windowsOnly.Packages = {{"windows-x64", windowsOnly.Packages["linux-x64"]}};
    updatemanifest::Manifest badPackage = manifest(906, kPackage);
    badPackage.Packages["linux-x64"].Size = 0;
    const struct {
        updatemanifest::Manifest manifest;
        std::string message;
    } cases[] = {
        {windowsOnly, "版本 0.9.6 暂未提供 linux-x64 更新包"},
        {badPackage, "更新包信息无效: 安装包大小无效"},
    };
    for (const auto& c : cases) {
        serveManifest(c.manifest);
        const Result<UpdateCheckResult> r = updater.CheckForUpdates();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
    server_.on(kManifestPath, Reply::withStatus(503));
    ASSERT_FALSE(updater.CheckForUpdates());

    ASSERT_TRUE(updater.StartUpdateDownload());
    ASSERT_TRUE(eventually([&] { return finishedDownload(); }));
    EXPECT_EQ(recorder_.last()["status"], "ready");
    // 0.9.6 here would mean that a rejected manifest had replaced the earlier release.
    EXPECT_EQ(recorder_.last()["version"], "0.9.5");
}

TEST_F(UpdaterTest, ADownloadIsVerifiedCachedAndFoundAgainAfterARestart) {
    {
        Updater updater(settings(), recorder_.hooks());
        ASSERT_TRUE(updater.CheckForUpdates());
        ASSERT_TRUE(updater.StartUpdateDownload());
        ASSERT_TRUE(updater.StartUpdateDownload());  // the second start joins the running download
        ASSERT_TRUE(eventually([&] { return finishedDownload(); }));
        // A single request shows that the second start did not open a transfer of its own.
        EXPECT_EQ(server_.hits(kPackagePath), 1);
        const nlohmann::json ready = recorder_.last();
        EXPECT_EQ(ready["status"], "ready");
        EXPECT_EQ(ready["message"], "更新包已下载并通过校验");
        EXPECT_EQ(ready["transferred"], kPackage.size());
        EXPECT_EQ(ready["percent"], 100.0);
        const std::vector<std::string> statuses = recorder_.statuses();
        // With exactly one "ready" among them, three statuses mean that at least two others came
        // besides the final one.
        ASSERT_GE(statuses.size(), 3u);
        EXPECT_EQ(statuses.front(), "downloading");
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "ready"), 1);
        const auto request = server_.lastRequest(kPackagePath);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->headers.at("user-agent"), "Veltra/0.9.4 (linux/amd64)");
        EXPECT_EQ(testing::fileContents(cachedPackage()), kPackage);
        EXPECT_TRUE(leftovers().empty());

        // Asked again, the package is ready at once, without the network.
        ASSERT_TRUE(updater.StartUpdateDownload());
        EXPECT_EQ(recorder_.statuses().back(), "ready");
        EXPECT_EQ(server_.hits(kPackagePath), 1);
        Result<UpdateCheckResult> again = updater.CheckForUpdates();
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->Downloaded);
    }
    // A new client process finds the package in the cache.
    Updater restarted(settings(), recorder_.hooks());
    Result<UpdateCheckResult> found = restarted.CheckForUpdates();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->Downloaded);

    // A damaged package is deleted by the next check and downloaded again.
    std::ofstream(cachedPackage(), std::ios::binary | std::ios::in | std::ios::out) << "X";
    Result<UpdateCheckResult> damaged = restarted.CheckForUpdates();
    ASSERT_TRUE(damaged);
    EXPECT_FALSE(damaged->Downloaded);
    EXPECT_FALSE(fs::exists(cachedPackage()));
    ASSERT_TRUE(restarted.StartUpdateDownload());
    // finishedDownload() has been true since the first download, so the second hit and the file's
    // return are the signs to wait for.
    ASSERT_TRUE(eventually([&] { return server_.hits(kPackagePath) == 2 && fs::exists(cachedPackage()); }));
}

TEST_F(UpdaterTest, InstallingNeedsAPackageThatIsStillThere) {
    Updater updater(settings(), recorder_.hooks());
    // Nothing has been checked or downloaded yet, so the request must be refused.
    const Status early = updater.InstallDownloadedUpdate();
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message(), "更新包尚未下载完成");

    ASSERT_TRUE(updater.CheckForUpdates());
    ASSERT_TRUE(updater.StartUpdateDownload());
    ASSERT_TRUE(eventually([&] { return finishedDownload(); }));
    // The file vanishes behind the updater's back. Both the installation and the next download
    // must look at the disk and not trust the remembered "ready".
    fs::remove(cachedPackage());
    const Status gone = updater.InstallDownloadedUpdate();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), "已下载的更新包不存在，请重新下载");

    // Asked for again, the vanished package is downloaded anew.
    ASSERT_TRUE(updater.StartUpdateDownload());
    ASSERT_TRUE(eventually([&] { return server_.hits(kPackagePath) == 2 && fs::exists(cachedPackage()); }));
}

TEST_F(UpdaterTest, EveryBrokenDownloadFailsWithItsMessageAndLeavesNoTemporaryFile) {
    const std::string size = std::to_string(kPackage.size());
    // Builds a changed Reply in place, so that a case fits into one table row.
    const auto reply = [](auto change) {
        Reply r;
        change(r);
        return r;
    };
    // An empty message marks a download that must succeed. Without a length header a wrong size
    // shows only as the bytes arrive: "extra" makes 716805 where 716800 are declared, and dropping
    // the first 1000 leaves 715800. The "broken off" case keeps its length header and stops at
    // 5000 bytes, so it is reported as a lost connection and not as a size mismatch.
    const struct {
        std::string name;
        Reply reply;
        std::string body, message;
    } cases[] = {
        {"no length", reply([](Reply& r) { r.sendLength = false; }), kPackage, ""},
        {"wrong length", reply([](Reply& r) {
             // Header and cut agree on 1000 bytes, so the transfer is consistent in itself and
             // conflicts only with the manifest's 716800.
             r.declaredLength = 1000;
             r.cutAfter = 1000;
         }),
         kPackage, "服务器安装包大小与更新清单不一致"},
        {"more than declared", reply([](Reply& r) { r.sendLength = false; }), kPackage + "extra",
         "下载数据超过更新清单声明大小"},
        {"fewer, then closed", reply([](Reply& r) { r.sendLength = false; }), kPackage.substr(1000),
         "安装包大小不一致：应为 " + size + " 字节，实际为 " + std::to_string(kPackage.size() - 1000) + " 字节"},
        {"broken off", reply([](Reply& r) { r.cutAfter = 5000; }), kPackage, "下载更新失败: 连接意外中断，数据不完整"},
        {"other bytes", Reply{}, std::string(kPackage.size(), 'q'), "安装包 SHA256 校验失败，文件可能损坏或被篡改"},
        {"not found", Reply::withStatus(404), "", "更新服务器返回 HTTP 404"},
        {"to http", Reply::redirect("http://127.0.0.1/x.zip"), "", "下载更新失败: 安装包禁止重定向到非 HTTPS 地址"},
    };
    for (const auto& c : cases) {
        // The first case leaves a good package in the cache, which the next updater would
        // otherwise accept without a download.
        fs::remove_all(cacheDir());
        // A fresh recorder per case keeps last() from returning the previous case's end. It is
        // declared before the updater because the hooks point into it.
        UpdateRecorder recorder;
        Updater updater(settings(), recorder.hooks());
        ASSERT_TRUE(updater.CheckForUpdates());
        // Swapped after the check: the manifest still describes kPackage while the host now sends
        // something else.
        servePackage(c.reply, c.body);
        ASSERT_TRUE(updater.StartUpdateDownload());
        ASSERT_TRUE(eventually([&] { return !recorder.last().is_null(); })) << c.name;
        const nlohmann::json last = recorder.last();
        if (c.message.empty()) {
            EXPECT_EQ(last["status"], "ready") << c.name << ": " << last.dump();
        } else {
            EXPECT_EQ(last["status"], "failed") << c.name;
            EXPECT_EQ(last["message"], c.message) << c.name;
            // The failure event carries a total of 0, not the size the manifest declares.
            EXPECT_EQ(last["total"], 0) << c.name;
            EXPECT_FALSE(fs::exists(cachedPackage())) << c.name;
        }
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
}

TEST_F(UpdaterTest, CancellingStopsAWaitingDownloadWithOneEvent) {
    Reply stalled;
    // 307200 of 716800 bytes arrive and the connection is then held open, so the download waits
    // for the rest until it is cancelled.
    stalled.cutAfter = 300 * 1024;
    stalled.hold = true;
    servePackage(stalled);
    Updater updater(settings(), recorder_.hooks());
    ASSERT_TRUE(updater.CheckForUpdates());
    ASSERT_TRUE(updater.StartUpdateDownload());
    // The first event shows that the download is under way, so the cancellation meets a running
    // transfer.
    ASSERT_TRUE(eventually([&] { return !recorder_.statuses().empty(); }));
    updater.CancelUpdateDownload();
    // Three seconds is well below the 20-second download timeout, so a download that merely ran
    // into its timeout would be too late.
    ASSERT_TRUE(eventually([&] { return finishedDownload(); }, std::chrono::seconds(3)));
    // Let a second terminal event show itself if there were one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<std::string> statuses = recorder_.statuses();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "cancelled"), 1);
    // The aborted transfer must not be reported as a failure in addition to the cancellation.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "failed"), 0);
    EXPECT_EQ(recorder_.last()["message"], "更新下载已取消");
    EXPECT_TRUE(leftovers().empty());

    servePackage(Reply{});
    ASSERT_TRUE(updater.StartUpdateDownload());
    // last() would still return "cancelled" while the new download runs, so the wait looks at the
    // newest status of any kind.
    ASSERT_TRUE(eventually([&] { return recorder_.statuses().back() == "ready"; }));
    EXPECT_TRUE(fs::exists(cachedPackage()));
}

TEST_F(UpdaterTest, TheSchedulerChecksEachPeriodAndStopsEvenDuringACheck) {
    UpdateSettings s = settings();
    s.schedulerPeriod = std::chrono::milliseconds(200);
    Updater updater(s, recorder_.hooks());
    updater.startUpdateScheduler();
    // Two events show that the check repeats and does not run just once at the start.
    ASSERT_TRUE(eventually([&] { return recorder_.events().size() >= 2; }, std::chrono::seconds(10)));
    // events() returns a copy, so the scheduler may go on adding events during the loop.
    for (const auto& [name, payload] : recorder_.events()) {
        EXPECT_EQ(name, "update:available");
        EXPECT_EQ(payload["versionCode"], 905);
    }

    server_.on(kManifestPath, Reply::withStatus(500));
    ASSERT_TRUE(eventually([&] { return !recorder_.warnings().empty(); }, std::chrono::seconds(10)));
    // The periods before this had a working manifest, so the first warning must come from the HTTP
    // 500.
    EXPECT_EQ(recorder_.warnings().front(), "更新服务器返回 HTTP 500");

    Reply stalled;
    // The reply promises 100 bytes and is held open, which leaves the scheduled check waiting in
    // the middle of its request.
    stalled.declaredLength = 100;
    stalled.hold = true;
    const int before = server_.hits(kManifestPath);
    server_.on(kManifestPath, stalled);
    // A further hit shows that a request has reached the host, so the stop below can fall into a
    // running check.
    ASSERT_TRUE(eventually([&] { return server_.hits(kManifestPath) > before; }, std::chrono::seconds(10)));
    const std::size_t warnings = recorder_.warnings().size();
    const auto stopped = std::chrono::steady_clock::now();
    updater.stopUpdateScheduler();
    updater.startUpdateScheduler();  // waits for the old scheduler to end
    // The manifest timeout is 10 seconds. Ending in under 2 means that the waiting request was
    // abandoned and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(2));
    // A check ended by the stop is not a failure to tell the user about.
    EXPECT_EQ(recorder_.warnings().size(), warnings);
}

// A build without an update host, or one that the package manager updates,
// says so instead of checking: no request, no scheduled check, no warning.
TEST_F(UpdaterTest, ABuildThatDoesNotUpdateItselfSaysSoAndNeverChecks) {
    // The build that checks comes last: a scheduled request it sent just
    // before it stopped may reach the server only after it is gone, and would
    // count against a later case.
    const struct {
        std::string service;
        std::string message;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*adjust)(UpdateSettings&);
    } cases[] = {
        {"none", "此版本未配置更新服务", [](UpdateSettings& s) { s.manifestURL.clear(); }},
        {"packageManager", "此版本由系统软件包管理器更新（apt）", [](UpdateSettings& s) { s.packageManaged = true; }},
        {"self", "", [](UpdateSettings&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        UpdateSettings s = settings();
        s.schedulerPeriod = std::chrono::milliseconds(20);
        c.adjust(s);
        UpdateRecorder recorder;
        Updater updater(s, recorder.hooks());
        const UpdateState state = updater.GetUpdateState();
        EXPECT_EQ(state.Service, c.service);
        EXPECT_EQ(state.ServiceMessage, c.message);
        EXPECT_EQ(state.InstallFailure, "");

        // The server is shared by the cases, so its hits are compared with this count and not with
        // zero.
        const int before = server_.hits(kManifestPath);
        Result<UpdateCheckResult> checked = updater.CheckForUpdates();
        updater.startUpdateScheduler();
        if (c.message.empty()) {
            ASSERT_TRUE(checked) << checked.error().message();
            // The updating build must report an event, which shows that the silence expected of
            // the other two is not due to the setup.
            ASSERT_TRUE(eventually([&] { return !recorder.events().empty(); }, std::chrono::seconds(10)));
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().message(), c.message);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // fifteen periods
            // Covers the manual check as well as the scheduler, since the count was taken before
            // both.
            EXPECT_EQ(server_.hits(kManifestPath), before);
            EXPECT_TRUE(recorder.events().empty());
            EXPECT_TRUE(recorder.warnings().empty());
        }
        updater.stopUpdateScheduler();
    }
}

}  // namespace
}  // namespace veltra::update
