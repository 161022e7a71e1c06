// The checks on what a manifest offers and on packages in the cache.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.hpp"
#include "tools/update_publish/publish.hpp"
#include "update/https_url.hpp"
#include "update/manifest_fetch.hpp"
#include "update/update_cache.hpp"
#include "update/update_records.hpp"

namespace veltra::update {
namespace {

std::string messageOf(const Status& s) { return s.ok() ? std::string() : s.error().message(); }

TEST(HTTPSAddress, AcceptsOnlyHTTPSWithAHostAndNoCredentials) {
    const std::string refused = "只允许不包含认证信息的 HTTPS 地址";
    const struct {
        const char* url;
        std::string message;
    } cases[] = {
        {"https://updates.example/app/update/stable/latest.json", ""},
        {"  HTTPS://Updates.Example:8443/x.zip \n", ""},
        {"https://[::1]:8443/x", ""},
        {"http://updates.example/x.zip", refused},
        {"https://user:secret@updates.example/x.zip", refused},
        {"https://@updates.example/x.zip", refused},
        {"https:///x.zip", refused},
        {"https:x.zip", refused},
        {"updates.example/x.zip", refused},
        {"", refused},
        {"ftp://updates.example/x.zip", refused},
        {"https://updates.example:port/x", "地址端口无效"},
        {"https://updates.example/%zz", "地址包含无效的百分号转义"},
        {"https://updates.example/a\x01", "地址包含控制字符"},
        {"://updates.example", "地址缺少协议名"},
    };
    for (const auto& c : cases) {
        const Result<ParsedURL> url = validateHTTPSURL(c.url);
        EXPECT_EQ(url.ok() ? std::string() : url.error().message(), c.message) << c.url;
    }
    EXPECT_EQ(validateHTTPSURL(" HTTPS://h/x ")->text, "HTTPS://h/x");
}

TEST(PackageEntry, ChecksAddressSizeAndDigestInOrder) {
    const std::string digest(64, 'a');
    const struct {
        const char* url;
        std::int64_t size;
        std::string sha256, message;
    } cases[] = {
        {"https://u.example/p.zip", 1, digest, ""},
        {"https://u.example/p.zip", 4294967296, std::string(64, 'F'), ""},
        {"https://u.example/p.zip", 4294967297, digest, "安装包大小超过客户端安全限制"},
        {"https://u.example/p.zip", 0, digest, "安装包大小无效"},
        {"https://u.example/p.zip", -1, "", "安装包大小无效"},
        {"http://u.example/p.zip", 0, "", "只允许不包含认证信息的 HTTPS 地址"},
        {"https://u.example/p.zip", 1, std::string(63, 'a'), "安装包 SHA256 无效"},
        {"https://u.example/p.zip", 1, std::string(65, 'a'), "安装包 SHA256 无效"},
        {"https://u.example/p.zip", 1, std::string(62, 'a') + "ag", "安装包 SHA256 无效"},
        {"https://u.example/p.zip", 1, "", "安装包 SHA256 无效"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messageOf(validateUpdatePackage(c.url, c.size, c.sha256)), c.message) << c.url << " " << c.size;
    }
}

TEST(ManifestSignatureSetting, EmptyKeyMeansUnverifiedAndABadKeyIsTheClientsFault) {
    Result<publish::SigningKey> key = publish::generateSigningKey();
    ASSERT_TRUE(key);
    updatemanifest::Manifest m;
    m.Version = "1";
    ASSERT_TRUE(publish::signManifest(*key, m));

    for (const char* empty : {"", "  \n"}) {
        Result<SignatureCheck> unchecked = verifyUpdateManifestSignature(m, empty);
        ASSERT_TRUE(unchecked);
        EXPECT_FALSE(unchecked->verified);
        EXPECT_EQ(unchecked->securityMessage, "当前构建未注入更新验签公钥，仅使用 HTTPS、文件大小和 SHA256 校验");
    }
    Result<SignatureCheck> checked = verifyUpdateManifestSignature(m, " " + publish::publicKeySetting(*key) + "\n");
    ASSERT_TRUE(checked);
    EXPECT_TRUE(checked->verified);
    EXPECT_EQ(checked->securityMessage, "更新清单数字签名已验证");

    for (const std::string& bad : {std::string("not-a-key"), std::string(40, 'A') + "=="}) {
        Result<SignatureCheck> refused = verifyUpdateManifestSignature(m, bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "客户端更新验签公钥无效");
    }
    m.Signature.clear();
    Result<SignatureCheck> unsigned_ = verifyUpdateManifestSignature(m, publish::publicKeySetting(*key));
    ASSERT_FALSE(unsigned_);
    EXPECT_EQ(unsigned_.error().message(), "更新清单缺少数字签名");
}

TEST(CachedPackage, MustBeARegularFileOfTheRightSizeAndDigest) {
    testing::TempDir dir;
    const std::string file = (dir.path() / "Veltra-905-linux-x64.zip").string();
    std::ofstream(file) << "package";
    // SHA-256 of "package".
    const std::string digest = "bc4a71180870f7945155fbb02f4b0a2e3faa2a62d6d31b7039013055ed19869a";
    const std::string link = (dir.path() / "link.zip").string();
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const std::string directory = (dir.path() / "dir.zip").string();
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);

    const struct {
        std::string path;
        std::int64_t size;
        std::string sha256, message;
    } cases[] = {
        {file, 7, digest, ""},
        {file, 7, "BC4A71180870F7945155FBB02F4B0A2E3FAA2A62D6D31B7039013055ED19869A", ""},
        {file, 8, digest, "缓存更新包大小不一致"},
        {file, 7, std::string(64, '0'), "缓存更新包 SHA256 校验失败"},
        {directory, 7, digest, "缓存更新包大小不一致"},
        {link, 7, digest, "缓存更新包大小不一致"},
    };
    for (const auto& c : cases) EXPECT_EQ(messageOf(verifyDownloadedUpdate(c.path, c.size, c.sha256)), c.message);
    const Status missing = verifyDownloadedUpdate(file + ".gone", 7, digest);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
}

TEST(CachedPackage, IsNamedByVersionCodeAndPlatformUnderTheUserCache) {
    testing::TempDir home;
    testing::ScopedEnv xdg{"XDG_CACHE_HOME", (home.path() / "cache").string()};
    UpdateCheckResult r;
    r.VersionCode = 905;
    r.Platform = "linux-x64";
    EXPECT_EQ(cachedUpdatePath(UpdateSettings{}, r).value(),
              (home.path() / "cache/Veltra/updates/Veltra-905-linux-x64.zip").string());
    UpdateSettings own;
    own.cacheDirectory = "/somewhere/else";
    EXPECT_EQ(cachedUpdatePath(own, r).value(), "/somewhere/else/Veltra-905-linux-x64.zip");
}

TEST(UpdateRecords, CheckResultLeavesOutAnEmptySecurityMessage) {
    UpdateCheckResult r;
    r.PackageURL = "https://u.example/p.zip";
    nlohmann::json j = toJSON(r);
    EXPECT_FALSE(j.contains("securityMessage"));
    EXPECT_EQ(j["packageUrl"], "https://u.example/p.zip");
    r.SecurityMessage = "note";
    EXPECT_EQ(toJSON(r)["securityMessage"], "note");
}

}  // namespace
}  // namespace veltra::update
