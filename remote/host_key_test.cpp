#include "remote/host_key.hpp"

#include <gtest/gtest.h>

#include "remote/dial.hpp"

namespace veltra::remote {
namespace {

const std::string kA = "SHA256:3XKmvEr+f55ePbDTUlPK4gTQh2hHPH7EaKFnigMtuPY";
const std::string kB = "SHA256:xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";

TEST(HostKey, FingerprintIsUnpaddedBase64OfTheDigest) {
    // SHA-256 of the empty string, as `ssh-keygen -l` would show it.
    const unsigned char digest[32] = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
                                      0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
                                      0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
    const std::string fp = sha256Fingerprint(std::string_view(reinterpret_cast<const char*>(digest), 32));
    EXPECT_EQ(fp, "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
    EXPECT_EQ(fp.size(), 50U);
}

TEST(HostKey, DecidesOnThePresentedKey) {
    struct Case {
        HostKeyPolicy policy;
        std::string presented;
        std::string refusal;  // empty: accepted
    };
    const std::string changed = "SSH 主机指纹已变化：已保存 " + kA + "，当前 " + kB;
    std::string lowered = kA;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::vector<Case> cases = {
        {{kA, false, ""}, kA, ""},
        {{kA, false, ""}, kB, changed},
        {{lowered, false, ""}, kA, "SSH 主机指纹已变化：已保存 " + lowered + "，当前 " + kA},
        // a stored fingerprint wins over any confirmation
        {{kA, true, kB}, kB, changed},
        {{"", false, ""}, kA, "unknown SSH host key"},
        {{"", true, ""}, kA, "unknown SSH host key"},  // confirming without a fingerprint: a first attempt
        {{"", true, kB}, kA, "unknown SSH host key"},  // another key than the one confirmed
        {{"", false, kA}, kA, "unknown SSH host key"},
        {{"", true, kA}, kA, ""},
    };
    for (const Case& c : cases) {
        Status s = checkHostKey(c.policy, c.presented);
        EXPECT_EQ(s ? "" : s.error().message(), c.refusal) << c.policy.stored << " " << c.presented;
        if (!s && c.refusal == "unknown SSH host key") {
            EXPECT_TRUE(s.error().is(ErrorKind::UnknownHostKey));
        }
    }
}

TEST(HostKey, DialAddressBracketsHostsWithColons) {
    EXPECT_EQ(dialAddress("login.example.org", 22), "login.example.org:22");
    EXPECT_EQ(dialAddress("10.0.0.5", 2222), "10.0.0.5:2222");
    EXPECT_EQ(dialAddress("fe80::1", 22), "[fe80::1]:22");
    EXPECT_EQ(dialAddress("login.example.org:2200", 22), "[login.example.org:2200]:22");
}

}  // namespace
}  // namespace veltra::remote
