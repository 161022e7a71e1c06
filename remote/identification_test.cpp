#include "remote/identification.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::remote {
namespace {

using State = IdentificationScanner::State;

TEST(IdentificationScanner, SkipsLinesBeforeTheIdentificationAndRefusesEndlessJunk) {
    const std::string id = "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";
    const std::string kexStart("\0\0\x04\x5c\x0a\x14", 6);
    struct Case {
        std::string what;
        std::vector<std::string> pieces;  // as the reads deliver them
        State want;
        std::string wantFound;
    };
    const std::vector<Case> cases{
        {"the identification alone", {id}, State::Found, id},
        {"what follows it is kept", {id + kexStart}, State::Found, id + kexStart},
        {"lines before it are skipped", {"Welcome to the login node\r\n\r\n\n", id}, State::Found, id},
        {"a byte at a time",
         {"n", "o", "\n", "S", "S", "H", "-", "2", ".", "0", "-", "x", "\n"},
         State::Found,
         "SSH-2.0-x\n"},
        {"SSH- must begin the line", {"xSSH-2.0-x\n", "SSH-2.0-y\n"}, State::Found, "SSH-2.0-y\n"},
        {"no line break yet", {"SSH-2.0-OpenSSH"}, State::Scanning, ""},
        {"an identification of 255 bytes with its line break",
         {"SSH-2.0-" + std::string(245, 'v') + "\r\n"},
         State::Found,
         "SSH-2.0-" + std::string(245, 'v') + "\r\n"},
        {"an identification longer than 255 bytes", {"SSH-2.0-" + std::string(247, 'v') + "\r\n"}, State::Refused, ""},
        {"more than 1024 lines first", {std::string(1025, '\n'), id}, State::Refused, ""},
        {"1024 empty lines first", {std::string(1024, '\n'), id}, State::Found, id},
        {"endless junk without line breaks", {std::string(64 * 1024 + 1, 'A')}, State::Refused, ""},
    };
    for (const Case& c : cases) {
        IdentificationScanner scanner;
        State state = State::Scanning;
        for (const std::string& piece : c.pieces) {
            if (state != State::Scanning) break;
            state = scanner.feed(piece);
        }
        EXPECT_EQ(state, c.want) << c.what;
        EXPECT_EQ(scanner.found(), c.wantFound) << c.what;
    }
}

}  // namespace
}  // namespace veltra::remote
