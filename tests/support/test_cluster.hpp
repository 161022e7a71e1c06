// The local test cluster started by testing/cluster: addresses, accounts and
// a guard that skips (or, under CI, fails) when it is not running.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace veltra::testing::cluster {

inline constexpr const char* kHost = "127.0.0.1";
inline constexpr int kMainPort = 2222;    // password and keyboard-interactive
inline constexpr int kKbdPort = 2223;     // keyboard-interactive only
inline constexpr int kRotatePort = 2224;  // host key replaced by `testing/cluster rotate-hostkey`

struct Account {
    const char* user;
    const char* password;
};
inline constexpr Account kUser1{"veltra1", "veltra-pass-1"};
inline constexpr Account kUser2{"veltra2", "veltra pass 2"};
inline constexpr Account kNoSbatch{"nosbatch", "veltra-pass-ns"};
inline constexpr Account kNoSacct{"nosacct", "veltra-pass-nc"};  // sacct is not on PATH
inline constexpr Account kFakeVersion{"fakever", "veltra-pass-fv"};  // squeue -V prints ~/squeue-version
inline constexpr Account kLinkedHome{"veltralink", "veltra-pass-ln"};  // home /home/veltralink -> /home/veltralink.real
inline constexpr Account kRootHome{"veltraroot", "veltra-pass-rt"};    // home "/"
inline constexpr Account kLustre{"lustre", "veltra-pass-lu"};  // lfs quota prints ~/lfs-quota

inline bool listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, kHost, &addr.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Empty when the cluster is up; otherwise why the test cannot run.
inline std::string unavailable() {
    if (listening(kMainPort)) return {};
    return "the test cluster is not running on 127.0.0.1:2222 (start it with testing/cluster up)";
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

// The fingerprint OpenSSH itself shows for the server's ed25519 key.
inline std::string opensshFingerprint(int port) {
    return runLocal("ssh-keyscan -t ed25519 -p " + std::to_string(port) +
                    " 127.0.0.1 2>/dev/null | ssh-keygen -lf - | cut -d' ' -f2");
}

}  // namespace veltra::testing::cluster

// Skips the test when the cluster is down, except under CI, where it fails.
#define VELTRA_REQUIRE_CLUSTER()                                                          \
    do {                                                                                  \
        const std::string why = ::veltra::testing::cluster::unavailable();                \
        if (!why.empty()) {                                                               \
            if (::veltra::testing::cluster::underCI()) FAIL() << why;                     \
            GTEST_SKIP() << why;                                                          \
        }                                                                                 \
    } while (false)
