// Checking a copied file: the local SHA-256 against sha256sum's on the
// cluster, whose presence is asked once per connection.
#include "files/file_digest.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/scripted_commands.hpp"
#include "tests/support/temp_dir.hpp"

namespace veltra::files {
namespace {

using testing::exitedWith;
using testing::ScriptedCommands;
using testing::timedOut;

// SHA-256 of "abc".
constexpr const char* kABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The name holds a space, a single quote and non-ASCII text, so the command expected below shows
// how each of them is quoted.
constexpr const char* kRemote = "/home/u/it's 数据.txt";

// Runs one check per kind of answer to the digest command, with a new DigestSupport and script
// each time so that no case inherits what another learned.
TEST(VerifyCopy, ComparesWhatSHA256SumPrints) {
    testing::TempDir dir;
    const std::string local = (dir.path() / "abc").string();
    std::ofstream(local) << "abc";
    const std::string digestLine = remoteSHA256Command(kRemote);
    // A single quote cannot stand inside a single-quoted shell word, so the word is closed, an
    // escaped quote added and a new word opened. The file comes in on standard input, which is why
    // the printed lines name "-" instead of the path.
    EXPECT_EQ(digestLine, "LC_ALL=C sha256sum < '/home/u/it'\\''s 数据.txt'");
    struct Case {
        const char* name;
        Result<std::string> printed;
        std::optional<bool> verified;
    };
    const std::vector<Case> cases{
        {"the same", std::string(kABC) + "  -", true},
        {"another digest", std::string(64, '0') + "  -", false},
        {"output that is no digest", std::string("BA7816BF") + "  -", std::nullopt},
        {"an unreadable file", exitedWith(1, "bash: line 1: /home/u/x: Permission denied"), std::nullopt},
        {"no answer in time", timedOut(), std::nullopt},
    };
    // Only a well-formed digest that differs gives false. Short output, a failed command and a
    // time-out all give none, so they are not reported as a damaged copy.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DigestSupport support;
        ScriptedCommands cluster({{kSHA256SumPresentCommand, "/usr/bin/sha256sum"},
                                  c.printed ? testing::ScriptedCommand(digestLine, *c.printed)
                                            : testing::ScriptedCommand(digestLine, c.printed.error())});
        const Verification check = verifyCopy(cluster, support, local, kRemote, std::chrono::seconds(5), {}, {});
        EXPECT_EQ(check.verified, c.verified);
        // An empty optional does not equal false, so the cases without a verdict expect an empty
        // message, as the agreeing one does.
        EXPECT_EQ(check.message, c.verified == false ? "SHA-256 校验失败：本地与远端文件的内容不一致" : "");
    }

    // A local file that cannot be read leaves nothing to compare.
    DigestSupport support;
    ScriptedCommands cluster({{kSHA256SumPresentCommand, "/usr/bin/sha256sum"}, {digestLine, std::string(kABC)}});
    EXPECT_EQ(verifyCopy(cluster, support, local + ".missing", kRemote, std::chrono::seconds(5), {}, {}).verified,
              std::nullopt);
}

// Shares one DigestSupport between successive checks, as the checks of one connection would. An
// exit with status 1 counts as an answer and is kept, while a time-out is not.
TEST(VerifyCopy, AsksForSHA256SumOncePerConnection) {
    testing::TempDir dir;
    const std::string local = (dir.path() / "abc").string();
    std::ofstream(local) << "abc";

    // Missing: known from then on, and nothing is checked.
    DigestSupport missing;
    ScriptedCommands without({{kSHA256SumPresentCommand, exitedWith(1)}});
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(verifyCopy(without, missing, local, kRemote, std::chrono::seconds(5), {}, {}).verified, std::nullopt);
    }

    // A check that got no answer is asked again; the answer then holds.
    DigestSupport present;
    const std::string digestLine = remoteSHA256Command(kRemote);
    // Three checks use these four answers: the first spends the time-out and stops, the second
    // asks again and then takes a digest, and the third goes straight to its digest.
    ScriptedCommands with({{kSHA256SumPresentCommand, timedOut()},
                           {kSHA256SumPresentCommand, "/usr/bin/sha256sum"},
                           {digestLine, std::string(kABC) + "  -"},
                           {digestLine, std::string(kABC) + "  -"}});
    EXPECT_EQ(verifyCopy(with, present, local, kRemote, std::chrono::seconds(5), {}, {}).verified, std::nullopt);
    EXPECT_EQ(verifyCopy(with, present, local, kRemote, std::chrono::seconds(5), {}, {}).verified, true);
    EXPECT_EQ(verifyCopy(with, present, local, kRemote, std::chrono::seconds(5), {}, {}).verified, true);
}

}  // namespace
}  // namespace veltra::files
