// Latency of one RemoteConnection::Run on the test cluster, next to OpenSSH's
// own client running the same command over one multiplexed connection (the
// time of the ssh process itself included).
//   run_latency [rounds]   (the test cluster must be up)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "remote/dial.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* name, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
    std::printf("%-28s median %7.2f ms   p10 %7.2f   p90 %7.2f   (n=%zu)\n", name, at(0.5), at(0.1), at(0.9),
                samples.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    using namespace veltra::remote;
    sshConnectRequest request{"127.0.0.1", 2222, "veltra1", "veltra-pass-1", "", false, ""};
    DialResult first = DialCluster(request);
    request.AcceptNewHostKey = true;
    request.ConfirmedFingerprint = first.fingerprint;

    std::vector<double> dials;
    DialResult dialed;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        dialed = DialCluster(request);
        if (dialed.error) {
            std::fprintf(stderr, "dial failed: %s\n", dialed.error->message().c_str());
            return 1;
        }
        dials.push_back(millisSince(start));
    }
    report("DialCluster", dials);

    std::vector<double> runs;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        auto out = dialed.connection->Run("true");
        if (!out) {
            std::fprintf(stderr, "run failed: %s\n", out.error().message().c_str());
            return 1;
        }
        runs.push_back(millisSince(start));
    }
    report("Run(\"true\")", runs);

    // OpenSSH over a master connection: the same one-session-per-command cost.
    const std::string control = "/tmp/veltra-bench-ssh-" + std::to_string(::getpid());
    const std::string ssh = "sshpass -p veltra-pass-1 ssh -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                            "-o LogLevel=error -o ControlPath=" + control + " -p 2222 veltra1@127.0.0.1";
    (void)std::system(("(" + ssh + " -o ControlMaster=yes -N </dev/null >/dev/null 2>&1 &)").c_str());
    bool masterUp = false;
    for (int i = 0; i < 100 && !masterUp; ++i) {
        masterUp = ::access(control.c_str(), F_OK) == 0;
        if (!masterUp) ::usleep(50'000);
    }
    if (masterUp) {
        std::vector<double> openssh;
        for (int i = 0; i < rounds; ++i) {
            const auto start = Clock::now();
            if (std::system((ssh + " true").c_str()) != 0) break;
            openssh.push_back(millisSince(start));
        }
        if (!openssh.empty()) report("OpenSSH ssh (ControlMaster)", openssh);
        (void)std::system((ssh + " -O exit 2>/dev/null").c_str());
    }
    return 0;
}
