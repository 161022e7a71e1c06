// The local test cluster started by testing/cluster: addresses, accounts and
// a guard that skips (or, under CI, fails) when it is not running. All of it
// comes from the cluster's env file, "$VELTRA_CLUSTER_DIR/env" (by default
// /var/tmp/veltra-test-cluster/env), which `testing/cluster up` writes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace veltra::testing::cluster {

inline std::string envFilePath() {
    const char* dir = std::getenv("VELTRA_CLUSTER_DIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/var/tmp/veltra-test-cluster") + "/env";
}

// The env file's KEY=value lines (the value is the rest of the line, blanks
// included); empty when the file is missing.
inline const std::map<std::string, std::string>& settings() {
    static const std::map<std::string, std::string> values = [] {
        std::map<std::string, std::string> read;
        std::ifstream in(envFilePath());
        std::string line;
        while (std::getline(in, line)) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) read.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
        return read;
    }();
    return values;
}

inline std::string setting(const std::string& key) {
    const auto it = settings().find(key);
    return it == settings().end() ? std::string() : it->second;
}

struct Account {
    std::string user;
    std::string password;
};
inline Account account(const std::string& user) { return {user, setting("TEST_PASSWORD_" + user)}; }

inline const std::string kHost = setting("SSH_HOST");
inline const int kMainPort = std::atoi(setting("SSH_PORT").c_str());               // password and keyboard-interactive
inline const int kKbdPort = std::atoi(setting("SSH_KBD_PORT").c_str());            // keyboard-interactive only
inline const int kRotatePort = std::atoi(setting("SSH_ROTATE_PORT").c_str());      // `testing/cluster rotate-hostkey`
inline const int kReadOnlyPort = std::atoi(setting("SSH_READONLY_PORT").c_str());  // SFTP is read-only; 0 when missing

inline const Account kUser1 = account("veltra1");
inline const Account kUser2 = account("veltra2");          // blanks in the password
inline const Account kNoSbatch = account("nosbatch");      // sbatch is not on PATH
inline const Account kNoSacct = account("nosacct");        // sacct is not on PATH
inline const Account kNoSCP = account("noscp");            // scp is not on PATH
inline const Account kFakeVersion = account("fakever");    // squeue -V prints ~/squeue-version
inline const Account kSlowQueue = account("slowqueue");    // squeue waits ~/squeue-delay s, notes ~/squeue-calls
inline const Account kLinkedHome = account("veltralink");  // home /home/veltralink -> /home/veltralink.real
inline const Account kRootHome = account("veltraroot");    // home "/"
inline const Account kLustre = account("lustre");          // lfs quota prints ~/lfs-quota

// Logins beyond a password (testing/README.md, "Logins beyond a password").
struct Server {
    std::string host;
    int port = 0;
};
inline Server server(const std::string& name) {
    return {setting("SSH_" + name + "_HOST"), std::atoi(setting("SSH_" + name + "_PORT").c_str())};
}
inline const Account kKeyUser = account(setting("SSH_KEY_USER"));         // a key only, no password
inline const std::string kKeyPlain = setting("SSH_KEY_PLAIN");            // Ed25519, no passphrase
inline const std::string kKeyEncrypted = setting("SSH_KEY_ENCRYPTED");    // RSA 3072 with kKeyPassphrase
inline const std::string kKeyPassphrase = setting("SSH_KEY_PASSPHRASE");  // has a blank
inline const std::string kAgentSocket = setting("SSH_AGENT_SOCK");        // one more key of kKeyUser
inline const Account kOtpUser = account(setting("SSH_OTP_USER"));         // the password, then a one-time code
inline const Account kKeyKbdUser = account(setting("SSH_KEYKBD_USER"));   // kKeyPlain, then the password
inline const Server kJump1 = server("JUMP1");                             // a jump host
inline const Server kJump2 = server("JUMP2");                             // a jump host reached through kJump1
inline const Server kBehind = server("BEHIND");  // a login node reached through either jump host

inline bool listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, kHost.c_str(), &addr.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Empty when the cluster is up; otherwise why the test cannot run.
inline std::string unavailable() {
    const std::string start = " (start it with testing/cluster up)";
    if (settings().empty()) return "the test cluster is not running: no " + envFilePath() + start;
    std::istringstream users(setting("TEST_USERS"));
    for (std::string user; std::getline(users, user, ',');) {
        if (!settings().contains("TEST_PASSWORD_" + user)) {
            return envFilePath() + " has no password for " + user + start;
        }
    }
    if (listening(kMainPort)) return {};
    return "the test cluster is not running on " + kHost + ":" + std::to_string(kMainPort) + start;
}

inline bool underCI() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// Output of a local shell command line (the test cluster's own tools).
inline std::string runLocal(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A one-time code for kOtpUser that no login has used: pam_oath refuses a
// code it accepted before, and those of earlier 30-second steps.
inline std::string nextOneTimeCode() { return runLocal(setting("SSH_OTP_NEXT_CODE")); }

// The command line of `ssh-keyscan` (more options in `options`) printing the
// server's host keys as known_hosts lines. Root asks as nobody, whom the
// firewall in front of kJump2 and kBehind lets through.
inline std::string keyscanCommand(const Server& server, const std::string& options = "") {
    const std::string asNobody = ::geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    return asNobody + "ssh-keyscan " + options + " -p " + std::to_string(server.port) + " " + server.host +
           " 2>/dev/null";
}

// The fingerprint OpenSSH itself shows for the server's ed25519 key.
inline std::string opensshFingerprint(const Server& server) {
    return runLocal(keyscanCommand(server, "-t ed25519") + " | ssh-keygen -lf - | cut -d' ' -f2");
}
inline std::string opensshFingerprint(int port) { return opensshFingerprint(Server{kHost, port}); }

}  // namespace veltra::testing::cluster

// Skips the test when the cluster is down, except under CI, where it fails.
#define VELTRA_REQUIRE_CLUSTER()                                           \
    do {                                                                   \
        const std::string why = ::veltra::testing::cluster::unavailable(); \
        if (!why.empty()) {                                                \
            if (::veltra::testing::cluster::underCI()) FAIL() << why;      \
            GTEST_SKIP() << why;                                           \
        }                                                                  \
    } while (false)
