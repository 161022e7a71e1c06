// The user's known_hosts: plain and hashed host names, ports, wildcards,
// negation, markers and the lines OpenSSH passes over.
#include "sshfiles/known_hosts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/encoding.hpp"
#include "tests/support/file_contents.hpp"
#include "tests/support/temp_dir.hpp"

namespace veltra::sshfiles {
namespace {

using veltra::testing::fileContents;
using veltra::testing::ScopedEnv;
using veltra::testing::TempDir;

// A public key made by ssh-keygen: its known_hosts form ("type base64") and its wire encoding.
struct Key {
    std::string line;
    std::string blob;
};

// Makes three real keys once for the whole suite, as ssh-keygen is started for each: a_ and b_
// share a type and so can conflict, while c_ has another type and can't conflict with them.
class KnownHosts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_ = new TempDir;
        a_ = makeKey("ed25519", "a");
        b_ = makeKey("ed25519", "b");
        c_ = makeKey("ecdsa", "c");
    }
    static void TearDownTestSuite() { delete keys_; }

    static Key makeKey(const std::string& type, const std::string& name) {
        const auto file = keys_->path() / name;
        const std::string command = "ssh-keygen -q -t " + type + " -N '' -f " + file.string() + " >/dev/null";
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and won't
        // compile in a function that returns Key.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::string pub = fileContents(file.string() + ".pub");
        const std::size_t space = pub.find(' ');
        // The public file reads `type base64 comment`; end is the space before the comment, or the
        // newline where there is none. Cutting there leaves out the comment, so a case can add its
        // own after the key.
        const std::size_t end = pub.find_first_of(" \n", space + 1);
        Key key{pub.substr(0, end), *decodeBase64(pub.substr(space + 1, end - space - 1))};
        EXPECT_FALSE(key.blob.empty());
        return key;
    }

    static inline TempDir* keys_ = nullptr;
    static inline Key a_, b_, c_;
};

// Turns the answer into its name, so that a table can hold it as text and a failed check prints a
// readable word.
std::string answer(std::string_view text, std::string_view host, std::int64_t port, const std::string& key) {
    return knownHostsName(lookUpKnownHosts(text, host, port, key));
}

std::string userAnswer(std::string_view host, std::int64_t port, const std::string& key) {
    return knownHostsName(lookUpUserKnownHosts(host, port, key));
}

// Each case in the table asks for a_'s key, so an entry with A can match, one with B can conflict
// and one with C can do neither.
TEST_F(KnownHosts, PlainEntries) {
    const std::string A = a_.line, B = b_.line, C = c_.line;
    struct Case {
        std::string text;
        std::string host;
        std::int64_t port;
        std::string expected;
    };
    // Where `@revoked * B` stands before `login.example A`, the first line holds another key and
    // sets no flag, and the second gives the match. Where A is listed first and then revoked under
    // `*`, matched is already true, yet the revoked line still returns Mismatch.
    const std::vector<Case> cases = {
        {"login.example " + A, "login.example", 22, "match"},
        {"login.example " + A, "login.example", 0, "match"},  // 0 is 22
        {"login.example " + B, "login.example", 22, "mismatch"},
        // only a key of another type: OpenSSH too has not seen this one
        {"login.example " + C, "login.example", 22, "absent"},
        {"other.example " + B, "login.example", 22, "absent"},
        {"", "login.example", 22, "absent"},
        // ports other than 22 in brackets, and only so
        {"[login.example]:2222 " + A, "login.example", 2222, "match"},
        {"[login.example]:2222 " + A, "login.example", 22, "absent"},
        {"login.example " + A, "login.example", 2222, "absent"},
        {"[login.example]:2222 " + B, "login.example", 2222, "mismatch"},
        // lists, wildcards, negation, case
        {"a.example,login.example,b.example " + A, "login.example", 22, "match"},
        {"a.example,b.example " + B + "\nlogin.example " + A, "login.example", 22, "match"},
        {"*.example " + A, "login.example", 22, "match"},
        {"log?n.example " + A, "login.example", 22, "match"},
        {"log?n.example " + A, "logiin.example", 22, "absent"},
        {"* " + B, "login.example", 2222, "mismatch"},
        {"*.example,!login.example " + B, "login.example", 22, "absent"},
        {"!login.example,*.example " + A, "login.example", 22, "absent"},
        {"LOGIN.Example " + A, "login.EXAMPLE", 22, "match"},
        // a stale entry beside the current one still matches, as in OpenSSH
        {"login.example " + B + "\nlogin.example " + A, "login.example", 22, "match"},
        // markers
        {"@revoked login.example " + A + "\nlogin.example " + A, "login.example", 22, "mismatch"},
        {"login.example " + A + "\n@revoked * " + A, "login.example", 22, "mismatch"},
        {"@revoked * " + B + "\nlogin.example " + A, "login.example", 22, "match"},
        {"@revoked * " + B, "login.example", 22, "absent"},
        {"@cert-authority *.example " + A, "login.example", 22, "absent"},
        {"@cert-authority *.example " + B + "\nlogin.example " + A, "login.example", 22, "match"},
        {"@other login.example " + B, "login.example", 22, "absent"},
        // comments, blanks, bad lines and a comment after the key
        {"# login.example " + B + "\n\n   \nlogin.example\nlogin.example ssh-ed25519 !!notbase64\n" +
             "\tlogin.example  " + A + " root@server\r\n",
         "login.example", 22, "match"},
        {"login.example ssh-ed25519", "login.example", 22, "absent"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer(c.text, c.host, c.port, a_.blob), c.expected) << c.text << "\nfor " << c.host << ":" << c.port;
    }
    // The first four bytes, `not` and a space, read as a length far beyond the five bytes left, so
    // keyType finds none and the answer is absent before the entry for the host is looked at.
    EXPECT_EQ(answer("login.example " + A, "login.example", 22, "not a key"), "absent");
}

// Names hashed by OpenSSH's own `ssh-keygen -H`, read from ~/.ssh/known_hosts under HOME.
TEST_F(KnownHosts, HashedEntriesInTheUserFile) {
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    EXPECT_EQ(userAnswer("login.example", 22, a_.blob), "absent");  // no file

    std::filesystem::create_directories(home.path() / ".ssh");
    const auto file = home.path() / ".ssh" / "known_hosts";
    // The temporary stream is closed at the end of this statement, so the entries are written out
    // before ssh-keygen rewrites the file.
    std::ofstream(file) << "login.example " << a_.line << "\n"
                        << "[login.example]:2222 " << b_.line << "\n"
                        << "other.example " << b_.line << "\n";
    const std::string command = "ssh-keygen -q -H -f " + file.string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string hashed = fileContents(file);
    // No readable name may be left, or the cases below could pass through the plain comparison
    // without testing the hashed one.
    ASSERT_EQ(hashed.find("example"), std::string::npos) << hashed;
    ASSERT_NE(hashed.find("|1|"), std::string::npos) << hashed;

    struct Case {
        std::string host;
        std::int64_t port;
        const Key* key;
        std::string expected;
    };
    // The hash covers the whole name as looked up. `Login.Example` is lower-cased first and so
    // matches; port 2222 is hashed as `[login.example]:2222`, where the file holds b_'s key, so
    // a_'s gives a mismatch; `login.exampl` fits no entry.
    const std::vector<Case> cases = {
        {"login.example", 22, &a_, "match"},      {"Login.Example", 22, &a_, "match"},
        {"login.example", 22, &b_, "mismatch"},   {"login.example", 2222, &b_, "match"},
        {"login.example", 2222, &a_, "mismatch"}, {"other.example", 22, &b_, "match"},
        {"login.exampl", 22, &a_, "absent"},      {"login.example", 2223, &a_, "absent"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(userAnswer(c.host, c.port, c.key->blob), c.expected) << c.host << ":" << c.port;
    }

    // A broken hashed name is a bad line, passed over.
    std::ofstream(file) << "|1|bm90IGEgc2FsdA==|garbage " << b_.line << "\n|1|x " << b_.line << "\n";
    // Both lines carry b_'s key, of the type asked for, so a broken name taken as a match would
    // give mismatch instead of absent. `|1|x` already fails for want of a second bar.
    EXPECT_EQ(userAnswer("login.example", 22, a_.blob), "absent");
}

}  // namespace
}  // namespace veltra::sshfiles
