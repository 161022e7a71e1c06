// Latency of one remote command: RemoteConnection::Run("true") on an open
// connection, next to OpenSSH's `ssh` running `true` through a ControlMaster
// connection (the start of the ssh process included), alternating in each
// round. With a delay, both connect through a relay on 127.0.0.1 that holds
// every piece of data that long in each direction.
//   run_latency [rounds] [delay-ms-each-way]   (the test cluster must be up)
#include <unistd.h>

#include <memory>

#include "bench/bench_rows.hpp"
#include "remote/dial.hpp"

namespace {

using namespace veltra::bench;
namespace cluster = veltra::testing::cluster;
constexpr int kCommandsPerRound = 10;

}  // namespace

int main(int argc, char** argv) {
    const auto run = clusterRun(argc, argv, 10);
    if (!run) return 1;
    const int rounds = run->rounds;
    const auto& [delay, link] = run->link;
    const int port = run->through.port;

    using namespace veltra::remote;
    sshConnectRequest request{
        cluster::kHost, port, benchUser().user, benchUser().password, cluster::opensshFingerprint(cluster::kMainPort),
        false,          ""};
    DialResult dialed = DialCluster(request);
    if (dialed.error) {
        std::fprintf(stderr, "dial failed: %s\n", dialed.error->message().c_str());
        return 1;
    }

    const std::string control = "/tmp/veltra-bench-ssh-" + std::to_string(::getpid());
    const std::string ssh =
        openSSH("ssh", port, "-o ControlPath=" + control + " " + benchUser().user + "@" + cluster::kHost);
    (void)std::system(("(" + ssh + " -o ControlMaster=yes -N </dev/null >/dev/null 2>&1 &)").c_str());
    bool masterUp = false;
    for (int i = 0; i < 200 && !masterUp; ++i) {
        masterUp = ::access(control.c_str(), F_OK) == 0;
        if (!masterUp) ::usleep(50'000);
    }
    if (!masterUp) {
        std::fprintf(stderr, "the ControlMaster connection did not start\n");
        return 1;
    }

    std::vector<double> ours, openssh;
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        for (int i = 0; i < kCommandsPerRound && !failed; ++i) {
            const auto start = Clock::now();
            auto out = dialed.connection->Run("true");
            if (!out) {
                std::fprintf(stderr, "Run failed: %s\n", out.error().message().c_str());
                failed = true;
            }
            ours.push_back(millisSince(start));
        }
        for (int i = 0; i < kCommandsPerRound && !failed; ++i) {
            const auto start = Clock::now();
            failed = std::system((ssh + " true").c_str()) != 0;
            openssh.push_back(millisSince(start));
        }
    }
    (void)std::system((ssh + " -O exit 2>/dev/null").c_str());
    if (failed) return 1;

    const double ourMedian = median(ours), peerMedian = median(openssh);
    const double ratio = ourMedian / peerMedian;
    printRow({"one command, " + link, figure(ourMedian, "ms"), figure(peerMedian, "ms") + " (ssh via ControlMaster)",
              ratio, "≤ 1.2×", ratio <= 1.2});
    return 0;
}
