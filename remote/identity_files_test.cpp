#include "remote/identity_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace veltra::remote {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "key";
}

// With no file named, the defaults that exist are tried in OpenSSH's order,
// whatever order they were made in; a named file is the only one tried.
TEST(IdentityFiles, DefaultsInOpenSSHOrderSkippingMissingOnesAndANamedFileAlone) {
    testing::TempDir home;
    const std::string h = home.path().string();
    EXPECT_EQ(identityFiles("", h).error().kind(), ErrorKind::NotFound);

    touch(home.path() / ".ssh/id_rsa");
    touch(home.path() / ".ssh/id_ed25519");
    fs::create_directories(home.path() / ".ssh/id_ecdsa");  // a directory is no key
    EXPECT_EQ(identityFiles("", h).value(), (std::vector<std::string>{h + "/.ssh/id_ed25519", h + "/.ssh/id_rsa"}));

    touch(home.path() / "keys/cluster");
    EXPECT_EQ(identityFiles(h + "/keys/cluster", h).value(), std::vector<std::string>{h + "/keys/cluster"});
    EXPECT_EQ(identityFiles("~/keys/cluster", h).value(), std::vector<std::string>{h + "/keys/cluster"});
    const auto missing = identityFiles("~/keys/other", h);
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message().find(h + "/keys/other"), std::string::npos) << missing.error().message();
}

std::string generatedKey(const fs::path& dir, const std::string& type, const std::string& passphrase,
                         const std::string& format) {
    const fs::path file = dir / (type + (passphrase.empty() ? "-plain" : "-locked") + format);
    std::string command = "ssh-keygen -q -t " + type + " -N '" + passphrase + "' -f '" + file.string() + "'";
    if (!format.empty()) command += " -m " + format;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ostringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
}

// Real keys as ssh-keygen writes them, in OpenSSH's format and in PEM.
TEST(IdentityFiles, TellsAPassphraseFromTheKeyText) {
    testing::TempDir dir;
    struct Case {
        std::string type, passphrase, format;
    };
    for (const Case& c : std::vector<Case>{{"ed25519", "", ""},
                                           {"ed25519", "two words", ""},
                                           {"ecdsa", "", ""},
                                           {"ecdsa", "secret", ""},
                                           {"rsa", "", ""},
                                           {"rsa", "secret", ""},
                                           {"rsa", "", "PEM"},
                                           {"rsa", "secret", "PEM"}}) {
        SCOPED_TRACE(c.type + " '" + c.passphrase + "' " + c.format);
        EXPECT_EQ(keyIsEncrypted(generatedKey(dir.path(), c.type, c.passphrase, c.format)), !c.passphrase.empty());
    }
    EXPECT_FALSE(keyIsEncrypted("not a key"));
    EXPECT_FALSE(keyIsEncrypted("-----BEGIN OPENSSH PRIVATE KEY-----\n!!!\n-----END OPENSSH PRIVATE KEY-----\n"));
}

}  // namespace
}  // namespace veltra::remote
