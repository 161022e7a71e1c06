#include "update/manifest_fetch.hpp"

#include <algorithm>

#include "common/encoding.hpp"
#include "common/utf8.hpp"
#include "update/http_get.hpp"
#include "update/https_url.hpp"

namespace veltra::update {
namespace {

constexpr std::int64_t kMaxPackageSize = 4'294'967'296;

}  // namespace

Result<SignatureCheck> verifyUpdateManifestSignature(const updatemanifest::Manifest& manifest,
                                                     std::string_view publicKeySetting) {
    const std::string setting = utf8::trimSpace(publicKeySetting);
    if (setting.empty()) {
        return SignatureCheck{false, "当前构建未注入更新验签公钥，仅使用 HTTPS、文件大小和 SHA256 校验"};
    }
    Result<std::string> key = updatemanifest::DecodePublicKey(setting);
    if (!key) return Error("客户端更新验签公钥无效");
    if (Status verified = updatemanifest::Verify(*key, manifest); !verified) return verified.error();
    return SignatureCheck{true, "更新清单数字签名已验证"};
}

Status validateUpdatePackage(std::string_view url, std::int64_t size, std::string_view sha256) {
    if (Result<ParsedURL> parsed = validateHTTPSURL(url); !parsed) return parsed.error();
    if (size <= 0) return Error("安装包大小无效");
    if (size > kMaxPackageSize) return Error("安装包大小超过客户端安全限制");
    const std::optional<std::string> digest = decodeHex(sha256);
    if (!digest || digest->size() != 32) return Error("安装包 SHA256 无效");
    return {};
}

Result<FetchedManifest> fetchUpdateManifest(const UpdateSettings& settings, std::stop_token stop) {
    Result<ParsedURL> url = validateHTTPSURL(settings.manifestURL);
    if (!url) return Error::wrap("更新地址无效: ", url.error());

    HTTPGetRequest request;
    request.url = url->text;
    request.headers = {"Accept: application/json", "User-Agent: " + userAgent(settings)};
    request.caFile = settings.caFile;
    request.deadline =
        std::chrono::steady_clock::now() + std::min(settings.manifestRequestTimeout, settings.manifestClientTimeout);
    request.redirects = {"更新地址重定向次数过多", "更新地址禁止重定向到非 HTTPS 地址"};

    std::string body;
    const HTTPOutcome outcome = httpGet(
        request, stop,
        [](const HTTPResponseHead& head) -> Status {
            if (head.status != 200) return Error("更新服务器返回 HTTP " + std::to_string(head.status));
            return {};
        },
        [&](std::string_view piece) -> Status {
            // Keep at most one byte more than allowed: enough to tell a manifest that is too large.
            body.append(piece.substr(0, kMaxManifestSize + 1 - body.size()));
            if (body.size() > kMaxManifestSize) return Error("更新清单超过允许大小");
            return {};
        });
    switch (outcome.failure) {
        case HTTPFailure::None: break;
        case HTTPFailure::Request: return Error::wrap("检查更新失败: ", *outcome.error);
        case HTTPFailure::Refused: return *outcome.error;
        case HTTPFailure::Read: return Error::wrap("读取更新清单失败: ", *outcome.error);
    }

    Result<updatemanifest::Manifest> manifest = updatemanifest::decodeManifest(body);
    if (!manifest) return Error::wrap("更新清单 JSON 无效: ", manifest.error());
    if (Status valid = manifest->Validate(); !valid) return valid.error();
    Result<SignatureCheck> signature = verifyUpdateManifestSignature(*manifest, settings.publicKey);
    if (!signature) return signature.error();
    return FetchedManifest{std::move(manifest).value(), *signature};
}

}  // namespace veltra::update
