/*
 * Checks the packet builders against exact bytes and the parsers against replies written out by
 * hand, both whole and damaged. The expected bytes are string literals with the `s` suffix, which
 * keeps their embedded zero bytes; a plain literal would end at the first one. Some literals are
 * split after a hex escape, because the escape would otherwise swallow a following character that
 * is also a hex digit.
 */
#include "remote/sftp_packets.hpp"

#include <gtest/gtest.h>

namespace veltra::remote::sftpPackets {
namespace {

using namespace std::string_literals;

TEST(SFTPPackets, RequestsAreFramedWithTheirLength) {
    EXPECT_EQ(init(), "\0\0\0\x05\x01\0\0\0\x03"s);
    // The length 0x16 is 22: type 1, id 4, name 4 + 3, "/a" 4 + 2, and 4 for the empty argument,
    // which is still sent as a zero length.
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
    // No extensions is a valid answer, an empty list, and differs from the nullopt of a refused
    // body.
    EXPECT_EQ(versionExtensions("\x02\0\0\0\x03"s), std::vector<std::string>{});
    struct Refused {
        std::string what;
        std::string body;
    };
    // The first cut takes the last 5-byte data field and 5 bytes of the name before it, leaving 14
    // of the 19 bytes its length claims.
    for (const Refused& r : std::vector<Refused>{
             {"cut inside a name", version.substr(0, version.size() - 10)},
             {"a name without its data", "\x02\0\0\0\x03\0\0\0\x01x"s},
             {"another packet type", "\x65\0\0\0\x03"s},
             {"empty", ""},
         }) {
        EXPECT_EQ(versionExtensions(r.body), std::nullopt) << r.what;
    }

    // STATUS for request 1 with code 4, then an empty message and an empty language tag, which the
    // parser does not need.
    const std::string status = "\x65\0\0\0\x01\0\0\0\x04\0\0\0\0\0\0\0\0"s;
    EXPECT_EQ(statusCode(status, 1), 4U);
    EXPECT_EQ(statusCode(status, 2), std::nullopt);  // answers another request
    EXPECT_EQ(statusCode("\x65\0\0\0\x01\0\0"s, 1), std::nullopt);
    EXPECT_EQ(statusCode("\x66\0\0\0\x01\0\0\0\x04"s, 1), std::nullopt);

    EXPECT_EQ(packetLength("\0\0\x01\0"s), 256U);
    EXPECT_EQ(packetLength("\0\0\0\0"s), std::nullopt);
    EXPECT_EQ(packetLength("\0\x04\0\x01"s), std::nullopt);  // beyond what any server sends
    // Three bytes are too few for a length, whatever they hold.
    EXPECT_EQ(packetLength("\0\0\x01"s), std::nullopt);
}

// NAME replies of a listing: each entry's name and the attributes kept,
// whichever others come between them; a reply cut anywhere is refused.
TEST(SFTPPackets, NamesOfAListing) {
    // "a", no long name, then size, permissions and times.
    const std::string plain =
        "\0\0\0\x01"s + "a" + "\0\0\0\0\0\0\0\x0d"s + "\0\0\0\0\0\0\x01\0"s + "\0\0\x81\xa4"s + "\0\0\0\x05\0\0\0\x07"s;
    // "目" with a long name and every attribute, owners and extensions too.
    const std::string every = "\0\0\0\x03\xe7\x9b\xae\0\0\0\x02-l"s + "\x80\0\0\x0f"s + "\0\0\0\0\0\0\x03\xe8"s +
                              "\0\0\0\x01\0\0\0\x02"s + "\0\0\x41\xed"s + "\0\0\0\x01\0\0\0\x02"s +
                              "\0\0\0\x01\0\0\0\x01k\0\0\0\x01v"s;
    // Type 0x68 (NAME), id 9, two entries. The first has flags 0x0D, so its size is followed
    // directly by the permissions, with no owners between; the second has every flag set.
    const std::string reply = "\x68\0\0\0\x09\0\0\0\x02"s + plain + every;
    const auto got = names(reply, 9);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 2U);
    EXPECT_EQ((*got)[0].name, "a");
    EXPECT_EQ((*got)[0].size, 256U);
    EXPECT_EQ((*got)[0].permissions, 0100644U);
    EXPECT_EQ((*got)[0].modifiedAt, 7);
    EXPECT_EQ((*got)[1].name, "目");
    EXPECT_EQ((*got)[1].size, 1000U);
    EXPECT_EQ((*got)[1].permissions, 040755U);
    EXPECT_EQ((*got)[1].modifiedAt, 2);
    EXPECT_EQ(names(reply, 8), std::nullopt);  // answers another request
    // Even a cut exactly between the entries is refused, since the count still promises two. The
    // loop stops short of the full length, which parses.
    for (std::size_t cut = 0; cut < reply.size(); ++cut) {
        EXPECT_EQ(names(reply.substr(0, cut), 9), std::nullopt) << cut;
    }

    EXPECT_EQ(handle("\x66\0\0\0\x01\0\0\0\x02h1"s, 1), "h1");
    // The handle claims 3 bytes but only 2 follow.
    EXPECT_EQ(handle("\x66\0\0\0\x01\0\0\0\x03h1"s, 1), std::nullopt);
    EXPECT_EQ(withString(kReadDir, 3, "h1"), "\0\0\0\x0b\x0c\0\0\0\x03\0\0\0\x02h1"s);
}

}  // namespace
}  // namespace veltra::remote::sftpPackets
