// Latency of one remote command: RemoteConnection::Run("true") on an open
// connection, next to OpenSSH's `ssh` running `true` through a ControlMaster
// connection (the start of the ssh process included), alternating in each
// round. With a delay, both connect through a relay on 127.0.0.1 that holds
// every piece of data that long in each direction.
// Then, on the same connection, a refresh of the job list next to its bare
// squeue and sacct commands (the slower of the two), and a switch of the
// records' range next to its bare sacct command, alternating in each round.
//   run_latency [rounds] [delay-ms-each-way]   (the test cluster must be up)
#include <unistd.h>

#include <ctime>
#include <functional>
#include <memory>

#include "accounting/accounting_query.hpp"
#include "bench/bench_rows.hpp"
#include "jobs/job_queries.hpp"
#include "remote/dial.hpp"

namespace {

using namespace veltra::bench;
namespace cluster = veltra::testing::cluster;
constexpr int kCommandsPerRound = 10;
constexpr std::chrono::seconds kLimit(45);

// The median of each of `runs`, timed in turn in each round; empty when one failed.
std::vector<double> alternating(int rounds, const std::vector<std::function<bool()>>& runs) {
    std::vector<std::vector<double>> samples(runs.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const auto start = Clock::now();
            if (!runs[i]()) return {};
            samples[i].push_back(millisSince(start));
        }
    }
    std::vector<double> medians;
    for (const auto& s : samples) medians.push_back(median(s));
    return medians;
}

bool succeeded(const veltra::Result<std::string>& out, const char* what) {
    if (!out) std::fprintf(stderr, "%s failed: %s\n", what, out.error().message().c_str());
    return static_cast<bool>(out);
}

// The job list and the records' range on `conn`, each beside the commands it runs.
bool jobListRows(veltra::remote::RemoteConnection& conn, int rounds, const std::string& link) {
    namespace accounting = veltra::accounting;
    namespace jobs = veltra::jobs;
    const auto week = accounting::accountingRange("7d", std::time(nullptr));
    const std::string history = jobs::historyJobsCommand(week->startText);
    const auto list =
        alternating(rounds, {[&] { return static_cast<bool>(jobs::listJobs(conn, week->startText, kLimit)); },
                             [&] { return succeeded(conn.Run(jobs::kQueueCommand, kLimit), "squeue"); },
                             [&] { return succeeded(conn.Run(history, kLimit), "sacct"); }});
    if (list.empty()) return false;
    const double slower = std::max(list[1], list[2]);
    printRow({"job list refresh, " + link, figure(list[0], "ms"),
              figure(slower, "ms") + " (squeue " + figure(list[1], "ms") + ", sacct " + figure(list[2], "ms") + ")",
              list[0] / slower, "≤ 1.1×", list[0] / slower <= 1.1});

    auto fields = conn.Run("LC_ALL=C sacct --helpformat", kLimit);
    if (!succeeded(fields, "sacct --helpformat")) return false;
    const std::string records = accounting::sacctAccountingCommand(
        week->startText, accounting::accountingColumns(accounting::parseFieldSet(*fields)));
    std::size_t shown = 0;
    accounting::SacctFields known;  // the connection's, as App keeps them
    const auto range = alternating(rounds, {[&] {
                                                const auto r = accounting::queryAccounting(conn, known, "7d",
                                                                                           std::time(nullptr), kLimit);
                                                shown = r.Jobs.size();
                                                return r.Available;
                                            },
                                            [&] { return succeeded(conn.Run(records, kLimit), "sacct"); }});
    if (range.empty()) return false;
    printRow({"records range switch (" + std::to_string(shown) + " jobs), " + link, figure(range[0], "ms"),
              figure(range[1], "ms") + " (its sacct)", range[0] / range[1], "≤ 1.1×", range[0] / range[1] <= 1.1});
    return true;
}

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
    return jobListRows(*dialed.connection, rounds, link) ? 0 : 1;
}
