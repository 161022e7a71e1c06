// The manifest request against a real HTTPS host on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/integration/update_fixture.hpp"
#include "tools/update_publish/publish.hpp"
#include "update/manifest_fetch.hpp"

namespace veltra::update {
namespace {

using testing::HTTPSServer;
using Reply = HTTPSServer::Reply;

class ManifestFetch : public UpdateHostTest {
protected:
    std::string fetchError(const UpdateSettings& s, std::stop_token stop = {}) {
        Result<FetchedManifest> m = fetchUpdateManifest(s, stop);
        return m ? std::string() : m.error().message();
    }
    // A valid manifest document of exactly `size` bytes.
    std::string documentOfSize(std::size_t size) {
        std::string doc = updatemanifest::encodeManifest(manifest(905, "package"));
        doc.insert(1, size - doc.size(), ' ');
        return doc;
    }
};

TEST_F(ManifestFetch, SendsItsHeadersAndTakesADocumentOfUpToOneMiB) {
    Reply exact;
    exact.body = documentOfSize(kMaxManifestSize);
    server_.on(kManifestPath, exact);
    Result<FetchedManifest> m = fetchUpdateManifest(settings(), {});
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->manifest.VersionCode, 905);
    EXPECT_FALSE(m->signature.verified);
    const auto request = server_.lastRequest(kManifestPath);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->headers.at("user-agent"), "Veltra/0.9.4 (linux/amd64)");
    EXPECT_EQ(request->headers.at("accept"), "application/json");

    Reply over;
    over.body = documentOfSize(kMaxManifestSize + 1);
    server_.on(kManifestPath, over);
    EXPECT_EQ(fetchError(settings()), "更新清单超过允许大小");
    over.sendLength = false;
    server_.on(kManifestPath, over);
    EXPECT_EQ(fetchError(settings()), "更新清单超过允许大小");
}

TEST_F(ManifestFetch, FollowsFourRedirectsAndRefusesAFifthOrOneToHTTP) {
    serveManifest(manifest(905, "package"));
    for (int i = 1; i <= 5; ++i) {
        const std::string next = i == 1 ? kManifestPath : "/hop" + std::to_string(i - 1);
        server_.on("/hop" + std::to_string(i), Reply::redirect(i % 2 == 0 ? server_.url(next) : next));
    }
    UpdateSettings s = settings();
    s.manifestURL = server_.url("/hop4");
    EXPECT_EQ(fetchError(s), "");
    s.manifestURL = server_.url("/hop5");
    EXPECT_EQ(fetchError(s), "检查更新失败: 更新地址重定向次数过多");
    EXPECT_EQ(server_.hits(kManifestPath), 1);

    server_.on("/plain", Reply::redirect("http://127.0.0.1:" + std::to_string(server_.port()) + kManifestPath));
    s.manifestURL = server_.url("/plain");
    EXPECT_EQ(fetchError(s), "检查更新失败: 更新地址禁止重定向到非 HTTPS 地址");
    EXPECT_EQ(server_.hits(kManifestPath), 1);
}

TEST_F(ManifestFetch, ReportsEachWayOfFailingWithItsOwnMessage) {
    Result<publish::SigningKey> key = publish::generateSigningKey();
    ASSERT_TRUE(key);
    updatemanifest::Manifest signedManifest = manifest(905, "package");
    ASSERT_TRUE(publish::signManifest(*key, signedManifest));
    updatemanifest::Manifest tampered = signedManifest;
    tampered.ReleaseNotes = "changed";
    updatemanifest::Manifest stable = manifest(905, "package");
    stable.Channel = "Stable";

    const auto body = [](std::string text) {
        Reply r;
        r.body = std::move(text);
        return r;
    };
    const Reply missing = Reply::withStatus(404);
    Reply broken = body(updatemanifest::encodeManifest(stable));
    broken.cutAfter = 10;

    const struct {
        std::string name;
        Reply reply;
        std::function<void(UpdateSettings&)> setting;
        std::string message;
    } cases[] = {
        {"not found", missing, nullptr, "更新服务器返回 HTTP 404"},
        {"not JSON", body("<html>"), nullptr, "更新清单 JSON 无效: 不是有效的 JSON 文档"},
        {"wrong type", body(R"({"schemaVersion":"1"})"), nullptr, "更新清单 JSON 无效: 成员 schemaVersion 的类型无效"},
        {"invalid", body(updatemanifest::encodeManifest(stable)), nullptr, "不支持更新通道 \"Stable\""},
        {"cut off", broken, nullptr, "读取更新清单失败: 连接意外中断，数据不完整"},
        {"signed", body(updatemanifest::encodeManifest(signedManifest)),
         [&](UpdateSettings& s) { s.publicKey = publish::publicKeySetting(*key); }, ""},
        {"tampered", body(updatemanifest::encodeManifest(tampered)),
         [&](UpdateSettings& s) { s.publicKey = publish::publicKeySetting(*key); }, "更新清单数字签名验证失败"},
        {"bad key", body(updatemanifest::encodeManifest(signedManifest)),
         [](UpdateSettings& s) { s.publicKey = "AAAA"; }, "客户端更新验签公钥无效"},
        {"http address", body(""), [](UpdateSettings& s) { s.manifestURL = "http://127.0.0.1/x"; },
         "更新地址无效: 只允许不包含认证信息的 HTTPS 地址"},
        {"untrusted host", body(""), [](UpdateSettings& s) { s.caFile.clear(); }, "检查更新失败: 服务器证书验证失败"},
        {"nobody listening", body(""), [](UpdateSettings& s) { s.manifestURL = "https://127.0.0.1:1/x"; },
         "检查更新失败: 无法连接到服务器"},
    };
    for (const auto& c : cases) {
        server_.on(kManifestPath, c.reply);
        UpdateSettings s = settings();
        if (c.setting) c.setting(s);
        EXPECT_EQ(fetchError(s), c.message) << c.name;
    }
}

TEST_F(ManifestFetch, TheDeadlineAndTheCallersStopAbortAWaitingRequest) {
    Reply stalled;
    stalled.body = "{";
    stalled.declaredLength = 1000;
    stalled.hold = true;
    server_.on(kManifestPath, stalled);
    UpdateSettings s = settings();
    s.manifestRequestTimeout = std::chrono::milliseconds(400);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fetchError(s), "读取更新清单失败: 请求超时");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

    s.manifestRequestTimeout = std::chrono::seconds(20);
    s.manifestClientTimeout = std::chrono::milliseconds(400);
    EXPECT_EQ(fetchError(s), "读取更新清单失败: 请求超时");

    s.manifestClientTimeout = std::chrono::seconds(20);
    std::stop_source stop;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    started = std::chrono::steady_clock::now();
    const Result<FetchedManifest> m = fetchUpdateManifest(s, stop.get_token());
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().is(ErrorKind::Cancelled));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

}  // namespace
}  // namespace veltra::update
