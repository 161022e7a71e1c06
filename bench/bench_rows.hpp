// What the benchmark programs share: timing, medians, OpenSSH's client
// command lines for the test cluster, and the rows of the results table,
// written one JSON object a line on standard output (scripts/bench collects
// them; everything else goes to standard error).
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/tcp_relay.hpp"
#include "tests/support/test_cluster.hpp"

namespace veltra::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double millisSince(Clock::time_point start) { return secondsSince(start) * 1000; }

inline double median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

// The sample below which `share` (0 to 1) of them lie, the nearest rank.
inline double percentile(std::vector<double> samples, double share) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

// One line of the table. `ratio` is Veltra's figure over the peer's; `met`
// is empty for rows that only inform (no goal).
struct Row {
    std::string what;
    std::string veltra;
    std::string peer;
    std::optional<double> ratio;
    std::string goal;
    std::optional<bool> met;
};

inline void printRow(const Row& row) {
    nlohmann::ordered_json j;
    j["what"] = row.what;
    j["veltra"] = row.veltra;
    j["peer"] = row.peer;
    j["ratio"] = row.ratio ? nlohmann::ordered_json(*row.ratio) : nlohmann::ordered_json();
    j["goal"] = row.goal;
    j["met"] = row.met ? nlohmann::ordered_json(*row.met) : nlohmann::ordered_json();
    std::printf("%s\n", j.dump().c_str());
    std::fflush(stdout);
}

inline std::string figure(double value, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, value >= 100 ? "%.0f %s" : value >= 10 ? "%.1f %s" : "%.2f %s", value, unit);
    return text;
}

// The first argument as a count of rounds (at least 5), else `fallback`.
inline int roundsArgument(int argc, char** argv, int fallback) {
    return argc > 1 ? std::max(5, std::atoi(argv[1])) : fallback;
}

// The test cluster's first user, which every benchmark logs in as.
inline const testing::cluster::Account& benchUser() { return testing::cluster::kUser1; }

// An OpenSSH client (`ssh`, `sftp`, `scp`) logging in to 127.0.0.1 with the
// bench user's password, which sshpass takes from SSHPASS (set by
// `exportPassword`), never from the command line.
inline std::string openSSH(const std::string& tool, int port, const std::string& rest) {
    const char* portOption = tool == "ssh" ? "-p " : "-P ";
    return "sshpass -e " + tool +
           " -q -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=error"
           " -o PubkeyAuthentication=no " +
           portOption + std::to_string(port) + " " + rest;
}

inline void exportPassword() { ::setenv("SSHPASS", benchUser().password.c_str(), 1); }

// The link to the test cluster's sshd that a benchmark of the cluster uses:
// the delay each way from its second argument, and the link's name.
struct Link {
    std::chrono::milliseconds delay{0};
    std::string name;
};

// The link of the arguments, once the test cluster is found up (the bench
// user's password exported for OpenSSH's clients); nothing when it is down.
inline std::optional<Link> clusterLink(int argc, char** argv) {
    if (const std::string why = testing::cluster::unavailable(); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return std::nullopt;
    }
    exportPassword();
    const std::chrono::milliseconds delay(argc > 2 ? std::max(0, std::atoi(argv[2])) : 0);
    return Link{delay, delay.count() > 0 ? std::to_string(2 * delay.count()) + " ms RTT" : "loopback"};
}

// The main sshd through a relay that holds data `delay` each way, or
// straight to it on loopback (no relay).
struct ClusterPort {
    std::unique_ptr<testing::TcpRelay> relay;
    int port = testing::cluster::kMainPort;
};

inline ClusterPort clusterPort(std::chrono::milliseconds delay) {
    ClusterPort out;
    if (delay.count() > 0) {
        out.relay = std::make_unique<testing::TcpRelay>(testing::cluster::kMainPort, delay);
        out.port = out.relay->port();
    }
    return out;
}

// What a benchmark of the cluster runs with, from its arguments
// `[rounds] [delay-ms-each-way]`: its rounds (at least 5, else `fallback`),
// the link and the port that reaches the sshd over it; nothing when the test
// cluster is down.
struct ClusterRun {
    int rounds = 0;
    Link link;
    ClusterPort through;
};

inline std::optional<ClusterRun> clusterRun(int argc, char** argv, int fallback) {
    auto link = clusterLink(argc, argv);
    if (!link) return std::nullopt;
    ClusterRun run{roundsArgument(argc, argv, fallback), *link, clusterPort(link->delay)};
    return run;
}

// Runs a shell command line; its duration in seconds, or nothing when it failed.
inline std::optional<double> timedCommand(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        return std::nullopt;
    }
    return secondsSince(start);
}

}  // namespace veltra::bench
