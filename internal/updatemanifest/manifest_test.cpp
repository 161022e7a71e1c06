/*
 * Tests the whole life of a manifest: decoding, validation, the canonical bytes, signing and
 * verification. sample() and kDocument describe the same manifest, one as a struct and one as
 * JSON, and most cases change a single thing in one of them. The signature tests create a new key
 * pair with the publishing tool's code, sign a manifest and send it through decodeManifest and
 * Verify. Error messages are compared as exact text where the test is about which rule fired.
 */
#include "internal/updatemanifest/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/update_publish/publish.hpp"

namespace veltra::updatemanifest {
namespace {

// Must stay equal in every value to sample(), since the decoding test compares the two. It has no
// signature member.
const char* const kDocument = R"({
  "schemaVersion": 1, "version": "0.9.5", "versionCode": 905, "channel": "stable",
  "minSupportedVersionCode": 900, "updatePolicy": "optional", "releaseTime": "2026-01-05T10:00:00+08:00",
  "releaseNotes": "修复问题", "silentDownload": true,
  "packages": {"linux-x64": {"url": "https://u.example/a.zip", "size": 10, "sha256": "ab"}},
  "keyId": "k1"
})";

// Passes Validate as it stands, so a validation case fails only through the change it makes
// itself. Signature stays empty until a test fills it.
Manifest sample() {
    Manifest m;
    m.SchemaVersion = 1;
    m.Version = "0.9.5";
    m.VersionCode = 905;
    m.Channel = "stable";
    m.MinSupportedVersionCode = 900;
    m.UpdatePolicy = "optional";
    m.ReleaseTime = "2026-01-05T10:00:00+08:00";
    m.ReleaseNotes = "修复问题";
    m.SilentDownload = true;
    m.Packages["linux-x64"] = {"https://u.example/a.zip", 10, "ab"};
    m.KeyID = "k1";
    return m;
}

// The sample document with one member replaced (raw JSON text) or removed (empty text).
std::string withMember(const std::string& key, const std::string& raw) {
    // Erasing a key that is not there does nothing, so the same helper can also add an unknown
    // member such as "mirror".
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(kDocument);
    doc.erase(key);
    std::string text = doc.dump();
    // The raw text goes in just before the closing brace instead of through the library, so
    // spellings it would not write itself, such as 1e0 or a stray 0xff byte, reach the decoder
    // untouched. The comma is right because other members remain in front of it.
    if (!raw.empty()) text.insert(text.size() - 1, ",\"" + key + "\":" + raw);
    return text;
}

TEST(ManifestDecoding, ReadsEveryMemberAndIgnoresUnknownOnes) {
    Result<Manifest> m = decodeManifest(kDocument);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(*m, sample());
    Result<Manifest> extra = decodeManifest(withMember("mirror", R"({"list": [1, 2.5, "x"]})"));
    ASSERT_TRUE(extra);
    EXPECT_EQ(*extra, sample());
}

TEST(ManifestDecoding, RefusesWrongTypesAndNonIntegers) {
    // The versionCode rows mark the edges of int64_t: 9223372036854775807 and -9223372036854775808
    // are read, one more than the maximum is refused. Nothing is converted between types, so "1"
    // is no integer, 1 is no boolean and 0.95 is no text.
    const struct {
        std::string key, raw;
        bool ok;
    } cases[] = {
        {"schemaVersion", "\"1\"", false},
        {"schemaVersion", "1.0", false},
        {"schemaVersion", "1e0", false},
        {"versionCode", "9223372036854775807", true},
        {"versionCode", "9223372036854775808", false},
        {"versionCode", "-9223372036854775808", true},
        {"minSupportedVersionCode", "true", false},
        {"version", "0.95", false},
        {"silentDownload", "\"true\"", false},
        {"silentDownload", "1", false},
        {"releaseNotes", "[]", false},
        {"packages", "[]", false},
        {"packages", R"({"linux-x64": "https://u.example/a.zip"})", false},
        {"packages", R"({"linux-x64": {"size": 1.5}})", false},
        {"packages", R"({"linux-x64": {"url": 5}})", false},
        {"keyId", "null", true},  // null leaves the member empty
        {"signature", "{}", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeManifest(withMember(c.key, c.raw)).ok(), c.ok) << c.key << ": " << c.raw;
    }
    // "[]" and "\"x\"" are valid JSON but not objects; the others fail in the parser: empty input,
    // an unclosed brace, two documents in a row, and a raw line break inside a text.
    for (const char* doc : {"", "[]", "\"x\"", "{", "{} {}", "{\"version\": \"a\nb\"}"}) {
        EXPECT_FALSE(decodeManifest(doc).ok()) << doc;
    }
}

TEST(ManifestDecoding, TurnsInvalidTextIntoReplacementCharacters) {
    // The first literal is split after \xff because b is a hexadecimal digit and would otherwise
    // be read as part of the escape. The last row shows that ordinary escapes pass through
    // unchanged.
    const struct {
        std::string raw, notes;
    } cases[] = {
        {"\"a\xff"
         "b\"",
         "a\uFFFDb"},
        {"\"\xe4\xb8\"", "\uFFFD\uFFFD"},                 // a cut-off sequence: one per byte
        {R"("\ud800x")", "\uFFFDx"},                      // lone high surrogate
        {R"("\udc00\ud83d\ude00")", "\uFFFD\U0001F600"},  // lone low, then a pair
        {R"("\ud83d\ud83d\ude00")", "\uFFFD\U0001F600"},
        {R"("\u00e9\n")", "é\n"},
    };
    for (const auto& c : cases) {
        Result<Manifest> m = decodeManifest(withMember("releaseNotes", c.raw));
        ASSERT_TRUE(m) << c.raw;
        EXPECT_EQ(m->ReleaseNotes, c.notes) << c.raw;
    }
}

TEST(ManifestValidation, AppliesTheRulesInOrder) {
    // An empty message means that the manifest is valid. The row with both SchemaVersion 0 and an
    // empty Version breaks two rules and expects the message of the earlier one. 905 as the
    // minimum equals VersionCode and is allowed, 906 is one too high. The blank Version ends in
    // U+3000, so trimming has to know more than ASCII spaces.
    const struct {
        std::function<void(Manifest&)> change;
        std::string message;
    } cases[] = {
        {[](Manifest&) {}, ""},
        {[](Manifest& m) { m.SchemaVersion = 2; }, "不支持更新清单版本 2"},
        {[](Manifest& m) {
             m.SchemaVersion = 0;
             m.Version = "";
         },
         "不支持更新清单版本 0"},
        {[](Manifest& m) { m.Version = " \t\u3000"; }, "更新清单缺少有效版本信息"},
        {[](Manifest& m) {
             m.VersionCode = 0;
             m.MinSupportedVersionCode = 0;
         },
         "更新清单缺少有效版本信息"},
        {[](Manifest& m) { m.MinSupportedVersionCode = 905; }, ""},
        {[](Manifest& m) { m.MinSupportedVersionCode = 906; }, "最低支持版本号无效"},
        {[](Manifest& m) { m.MinSupportedVersionCode = -1; }, "最低支持版本号无效"},
        {[](Manifest& m) { m.Channel = "Stable"; }, "不支持更新通道 \"Stable\""},
        {[](Manifest& m) { m.Channel = "be\"ta\n"; }, "不支持更新通道 \"be\\\"ta\\n\""},
        {[](Manifest& m) { m.UpdatePolicy = "FORCE"; }, "更新策略必须是 optional 或 force"},
        {[](Manifest& m) { m.UpdatePolicy = "force"; }, ""},
        {[](Manifest& m) { m.Packages.clear(); }, "更新清单不包含安装包"},
        {[](Manifest& m) { m.ReleaseTime = ""; }, "更新时间格式无效"},
        {[](Manifest& m) { m.ReleaseTime = "2026-01-05 10:00:00"; }, "更新时间格式无效"},
        {[](Manifest& m) { m.ReleaseTime = "2026-01-05T02:00:00Z"; }, ""},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A new sample for every row keeps one change from leaking into the next.
        Manifest m = sample();
        cases[i].change(m);
        const Status s = m.Validate();
        EXPECT_EQ(s.ok() ? std::string() : s.error().message(), cases[i].message) << "case " << i;
    }
}

TEST(CanonicalBytes, HaveTheFixedOrderSortedPackagesAndExactEscapes) {
    Manifest m = sample();
    m.Version = "0.9.5\u00e9";
    m.ReleaseNotes = std::string("a<b>&c\"\\/\b\f\n\r\t\x01\x1f\u2028\u2029\U0001F600 \x7f") + "\xff";
    // 4294967296 is 2^32, one more than an unsigned 32-bit size could hold.
    m.Packages["windows-x64"] = {"https://u.example/w.zip?a=1&b=2", 4294967296, "CD"};
    // Added last but expected first: the platforms are sorted by byte value, and "L" (0x4C) comes
    // before "l" (0x6C).
    m.Packages["Linux-arm64"] = {"https://u.example/l.zip", 1, "ef"};
    // Set so that the test can show the signature is absent from the signed bytes and present in
    // the encoded manifest.
    m.Signature = "c2ln";
    const std::string expected =
        R"({"schemaVersion":1,"version":"0.9.5é","versionCode":905,"channel":"stable",)"
        R"("minSupportedVersionCode":900,"updatePolicy":"optional","releaseTime":"2026-01-05T10:00:00+08:00",)"
        R"("releaseNotes":"a\u003cb\u003e\u0026c\"\\/\b\f\n\r\t\u0001\u001f\u2028\u2029)"
        "\U0001F600 \x7f\uFFFD"
        R"(","silentDownload":true,"packages":{"Linux-arm64":{"url":"https://u.example/l.zip","size":1,"sha256":"ef"},)"
        R"("linux-x64":{"url":"https://u.example/a.zip","size":10,"sha256":"ab"},)"
        R"("windows-x64":{"url":"https://u.example/w.zip?a=1\u0026b=2","size":4294967296,"sha256":"CD"}},)"
        R"("keyId":"k1"})";
    EXPECT_EQ(canonicalSignedBytes(m), expected);
    // The encoded manifest is the signed bytes with a signature member added before the closing
    // brace, so the two forms cannot drift apart unnoticed.
    EXPECT_EQ(encodeManifest(m), expected.substr(0, expected.size() - 1) + R"(,"signature":"c2ln"})");

    // An empty key ID is left out altogether, not written as "". The -3 would not pass Validate,
    // which shows that the encoder writes values without judging them.
    m.KeyID.clear();
    m.MinSupportedVersionCode = -3;
    const std::string noKey = canonicalSignedBytes(m);
    EXPECT_EQ(noKey.find("keyId"), std::string::npos);
    EXPECT_NE(noKey.find(R"("minSupportedVersionCode":-3,)"), std::string::npos);
}

class ManifestSignature : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so every test has its own key pair. A failed assertion
    // here keeps the test body from running.
    void SetUp() override {
        Result<publish::SigningKey> k = publish::generateSigningKey();
        ASSERT_TRUE(k);
        key_ = *k;
        signed_ = sample();
        // Chosen so that the canonical form must escape some characters and keep others; a
        // difference in escaping between signing and verifying would show up.
        signed_.ReleaseNotes = "修复 <问题> & \u2028 \x01";
        ASSERT_TRUE(publish::signManifest(key_, signed_));
    }
    // Decodes and verifies but does not call Validate. A changed schemaVersion therefore has to be
    // caught by the signature, not by a rule about its value.
    Status verifyServed(const std::string& document) {
        Result<Manifest> m = decodeManifest(document);
        if (!m) return m.error();
        return Verify(key_.publicKey, *m);
    }
    publish::SigningKey key_;
    Manifest signed_;
};

TEST_F(ManifestSignature, SurvivesReorderingSpacingAndEscapingButNoChangedValue) {
    const std::string canonical = encodeManifest(signed_);
    EXPECT_TRUE(verifyServed(canonical));

    // The same values, members reversed and spaced out, every non-ASCII character as \u escapes.
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(canonical);
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    nlohmann::ordered_json served;
    // ordered_json keeps the order of insertion, so walking the keys backwards really reverses the
    // members in the output.
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) served[*k] = doc[*k];
    // The decoder drops unknown members, so this one never enters the bytes that are verified and
    // does not break the signature.
    served["unlisted"] = {{"ignored", true}};
    const std::string escaped = served.dump(4, ' ', true);
    // Makes sure the dump really used escapes; otherwise the next check would prove nothing about
    // them. U+4FEE is the first character of the release notes.
    ASSERT_NE(escaped.find("\\u4fee"), std::string::npos);
    EXPECT_TRUE(verifyServed(escaped)) << escaped;

    // One row for every member that is signed. The packages row differs from the sample only in
    // size, 11 instead of 10.
    const struct {
        const char* key;
        nlohmann::ordered_json value;
    } changes[] = {
        {"schemaVersion", 2},
        {"version", "0.9.6"},
        {"versionCode", 906},
        {"channel", "beta"},
        {"minSupportedVersionCode", 0},
        {"updatePolicy", "force"},
        {"releaseTime", "2026-01-05T10:00:01+08:00"},
        {"releaseNotes", "修复问题"},
        {"silentDownload", false},
        {"keyId", "k2"},
        {"packages", {{"linux-x64", {{"url", "https://u.example/a.zip"}, {"size", 11}, {"sha256", "ab"}}}}},
    };
    for (const auto& c : changes) {
        // Starts again from the signed document, so exactly one value differs in each round.
        nlohmann::ordered_json changed = nlohmann::ordered_json::parse(canonical);
        changed[c.key] = c.value;
        const Status s = verifyServed(changed.dump());
        ASSERT_FALSE(s) << c.key;
        EXPECT_EQ(s.error().message(), "更新清单数字签名验证失败") << c.key;
    }
}

TEST_F(ManifestSignature, RefusesMissingAndMalformedSignatures) {
    // 64 bytes make 88 base64 characters; the first 84 of them hold only 63 bytes. A blank
    // signature counts as missing, but a space before a good one makes it malformed. The row of 86
    // letters and "==" decodes to 64 bytes, so it passes the format check and fails only in the
    // verification.
    const struct {
        std::string signature, message;
    } cases[] = {
        {"", "更新清单缺少数字签名"},
        {" \t", "更新清单缺少数字签名"},
        {" " + signed_.Signature, "更新清单签名格式无效"},
        {signed_.Signature.substr(0, 84) + "AAA=", "更新清单签名格式无效"},  // 66 bytes
        {signed_.Signature.substr(0, 84), "更新清单签名格式无效"},           // 63 bytes
        {"not base64!", "更新清单签名格式无效"},
        {std::string(86, 'A') + "==", "更新清单数字签名验证失败"},
    };
    for (const auto& c : cases) {
        Manifest m = signed_;
        m.Signature = c.signature;
        const Status s = Verify(key_.publicKey, m);
        ASSERT_FALSE(s) << c.signature;
        EXPECT_EQ(s.error().message(), c.message) << c.signature;
    }
    // The signature is untouched here, but it belongs to another key pair.
    Result<publish::SigningKey> other = publish::generateSigningKey();
    ASSERT_TRUE(other);
    EXPECT_FALSE(Verify(other->publicKey, signed_));
}

TEST(PublicKey, IsTheBase64OfThirtyTwoBytes) {
    // 32 bytes take 44 base64 characters, the last of them "=".
    const std::string key44 = std::string(43, 'A') + "=";
    EXPECT_EQ(DecodePublicKey(" \n" + key44 + "\t").value(), std::string(32, '\0'));
    // In order: nothing at all, a length that is no multiple of four, 33 bytes instead of 32, a
    // space inside the text, and characters outside the alphabet. Only white space around the key
    // is forgiven.
    for (const std::string& bad : {std::string(), std::string(40, 'A') + "==", std::string(44, 'A'),
                                   key44.substr(0, 20) + " " + key44.substr(21), std::string(43, '*') + "="}) {
        const Result<std::string> k = DecodePublicKey(bad);
        ASSERT_FALSE(k) << bad;
        EXPECT_EQ(k.error().message(), "Ed25519 公钥格式无效");
    }
}

}  // namespace
}  // namespace veltra::updatemanifest
