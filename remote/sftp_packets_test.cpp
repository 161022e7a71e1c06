#include "remote/sftp_packets.hpp"

#include <gtest/gtest.h>

namespace veltra::remote::sftpPackets {
namespace {

using namespace std::string_literals;

TEST(SFTPPackets, RequestsAreFramedWithTheirLength) {
    EXPECT_EQ(init(), "\0\0\0\x05\x01\0\0\0\x03"s);
    EXPECT_EQ(extended(7, "x@y", {"/a", ""}), "\0\0\0\x16\xc8\0\0\0\x07\0\0\0\x03x@y\0\0\0\x02/a\0\0\0\0"s);
}

TEST(SFTPPackets, RepliesAreCheckedFieldByField) {
    // VERSION 3 with two extensions, as OpenSSH announces them.
    const std::string version = "\x02\0\0\0\x03"s +
                                "\0\0\0\x18posix-rename@openssh.com\0\0\0\x01"
                                "1"s +
                                "\0\0\0\x13statvfs@openssh.com\0\0\0\x01"
                                "2"s;
    EXPECT_EQ(versionExtensions(version),
              (std::vector<std::string>{"posix-rename@openssh.com", "statvfs@openssh.com"}));
    EXPECT_EQ(versionExtensions("\x02\0\0\0\x03"s), std::vector<std::string>{});
    struct Refused {
        std::string what;
        std::string body;
    };
    for (const Refused& r : std::vector<Refused>{
             {"cut inside a name", version.substr(0, version.size() - 10)},
             {"a name without its data", "\x02\0\0\0\x03\0\0\0\x01x"s},
             {"another packet type", "\x65\0\0\0\x03"s},
             {"empty", ""},
         }) {
        EXPECT_EQ(versionExtensions(r.body), std::nullopt) << r.what;
    }

    const std::string status = "\x65\0\0\0\x01\0\0\0\x04\0\0\0\0\0\0\0\0"s;
    EXPECT_EQ(statusCode(status, 1), 4U);
    EXPECT_EQ(statusCode(status, 2), std::nullopt);  // answers another request
    EXPECT_EQ(statusCode("\x65\0\0\0\x01\0\0"s, 1), std::nullopt);
    EXPECT_EQ(statusCode("\x66\0\0\0\x01\0\0\0\x04"s, 1), std::nullopt);

    EXPECT_EQ(packetLength("\0\0\x01\0"s), 256U);
    EXPECT_EQ(packetLength("\0\0\0\0"s), std::nullopt);
    EXPECT_EQ(packetLength("\0\x04\0\x01"s), std::nullopt);  // beyond what any server sends
    EXPECT_EQ(packetLength("\0\0\x01"s), std::nullopt);
}

}  // namespace
}  // namespace veltra::remote::sftpPackets
