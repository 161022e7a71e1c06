// Download speed of the SFTP client on the test cluster: one 100 MiB file of
// veltra1 read with 1 MiB buffers, next to OpenSSH's `sftp` fetching the same
// file over its own connection (the time of the sftp process included).
// With a delay, both go through a relay on 127.0.0.1 that holds every piece
// of data that long, each way.
//   sftp_read [rounds] [delay-ms-each-way]   (the test cluster must be up)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "remote/dial.hpp"
#include "remote/sftp_client.hpp"
#include "tests/support/tcp_relay.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kFile = "veltra-bench-100mib";
// That is 104,857,600 bytes, while the rates below divide by 1e6, so a download of exactly one
// second counts as 104.9 MB/s.
constexpr std::uint64_t kSize = 100ULL << 20;
constexpr int kServerPort = 2222;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes its own copy of the rates to sort, which puts the minimum first and the maximum last. For
// an even count the median is the upper of the middle two: with 4 rates it is index 2. The list
// must not be empty.
void report(const char* name, std::vector<double> rates) {
    std::sort(rates.begin(), rates.end());
    std::printf("%-34s median %7.1f MB/s   min %7.1f   max %7.1f   (n=%zu)\n", name, rates[rates.size() / 2],
                rates.front(), rates.back(), rates.size());
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, and max raises that to 1, so at least one round
    // runs and the first report has a rate to show.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int delayMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    using namespace veltra::remote;
    // Declared ahead of the connection, so it is destroyed after it and keeps forwarding until
    // main returns.
    std::unique_ptr<veltra::testing::TcpRelay> relay;
    if (delayMs > 0) relay = std::make_unique<veltra::testing::TcpRelay>(kServerPort, std::chrono::milliseconds(delayMs));
    const int port = relay ? relay->port() : kServerPort;
    std::printf("100 MiB download, %s\n",
                relay ? ("through a relay adding " + std::to_string(delayMs) + " ms each way").c_str() : "loopback");

    sshConnectRequest request{"127.0.0.1", port, "veltra1", "veltra-pass-1", "", false, ""};
    // The first dial only serves to learn the host key's fingerprint; its error is not looked at.
    // The second passes that fingerprint back as confirmed, and its connection is the one used
    // from here on.
    request.ConfirmedFingerprint = DialCluster(request).fingerprint;
    request.AcceptNewHostKey = true;
    DialResult dialed = DialCluster(request);
    if (dialed.error) {
        std::fprintf(stderr, "dial failed: %s\n", dialed.error->message().c_str());
        return 1;
    }
    // Creates the file only when it is missing or empty. A leftover of another size is kept here
    // and caught by the byte count after the first download.
    auto made = dialed.connection->Run(std::string("test -s ") + kFile + " || head -c " + std::to_string(kSize) +
                                       " /dev/urandom > " + kFile);
    auto home = dialed.connection->Run("printf '%s' \"$HOME\"");
    if (!made || !home) {
        std::fprintf(stderr, "cannot prepare %s\n", kFile);
        return 1;
    }
    const std::string path = *home + "/" + kFile;

    std::vector<double> ours;
    std::string buffer(kSFTPReadBuffer, '\0');
    for (int i = 0; i < rounds; ++i) {
        // The clock starts before the SFTP session is opened, so each round includes that and the
        // opening of the file, but not the login, which the connection already has behind it.
        const auto start = Clock::now();
        auto client = (*dialed.connection->SSHClient())->openSFTP();
        if (!client) {
            std::fprintf(stderr, "sftp failed: %s\n", client.error().message().c_str());
            return 1;
        }
        auto file = (*client)->openRead(path);
        if (!file) {
            std::fprintf(stderr, "open failed: %s\n", file.error().message().c_str());
            return 1;
        }
        std::uint64_t total = 0;
        for (;;) {
            auto n = (*file)->read(buffer.data(), buffer.size());
            if (!n) {
                std::fprintf(stderr, "read failed: %s\n", n.error().message().c_str());
                return 1;
            }
            // A read of zero bytes is the end of the file; shorter reads before it are simply
            // added up.
            if (*n == 0) break;
            total += *n;
        }
        if (total != kSize) {
            std::fprintf(stderr, "read %llu bytes, expected %llu\n", static_cast<unsigned long long>(total),
                         static_cast<unsigned long long>(kSize));
            return 1;
        }
        ours.push_back(static_cast<double>(total) / 1e6 / secondsSince(start));
    }
    report("SFTPClient (1 MiB reads)", ours);

    // The remote name is relative to the login directory, so it is the same file as `path`. The
    // data goes to /dev/null, as the client above overwrites its buffer.
    const std::string sftp = "sshpass -p veltra-pass-1 sftp -q -o BatchMode=no -o StrictHostKeyChecking=no "
                             "-o UserKnownHostsFile=/dev/null -o LogLevel=error -P " +
                             std::to_string(port) + " veltra1@127.0.0.1:" + std::string(kFile) +
                             " /dev/null >/dev/null";
    std::vector<double> openssh;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        // A failed run ends this series only: the rounds before it are still reported, and with
        // none the row is left out.
        if (std::system(sftp.c_str()) != 0) break;
        openssh.push_back(static_cast<double>(kSize) / 1e6 / secondsSince(start));
    }
    if (!openssh.empty()) report("OpenSSH sftp (process included)", openssh);
    (void)dialed.connection->Run(std::string("rm -f ") + kFile);
    return 0;
}
