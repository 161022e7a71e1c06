// Connect time: from nothing to a logged-in SSH session that has run one
// command. Veltra's side is DialCluster (TCP connect, handshake, the host key
// checked against the stored fingerprint, login) and then Run("true"); the
// peer is a whole OpenSSH `ssh ... true` process, which pays its own start
// too, with a configuration of its own (no ControlMaster, the servers' keys
// in a known_hosts file of its own, StrictHostKeyChecking). Rounds alternate
// between the two; medians and the 90th percentile.
//   connect_time [rounds] [delay-ms-each-way]   (the test cluster must be up)
// With a delay, both reach their first server through a relay on 127.0.0.1
// that holds every piece of data that long in each direction.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "bench/bench_rows.hpp"
#include "common/shell_quote.hpp"
#include "remote/dial.hpp"
#include "tests/support/tcp_relay.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace veltra::bench;
using namespace veltra::remote;
namespace cluster = veltra::testing::cluster;
using veltra::quoteShellWord;

std::string timing(const std::vector<double>& samples) {
    return figure(median(samples), "ms") + " (p90 " + figure(percentile(samples, 0.9), "ms") + ")";
}

// One way of logging in, both sides of it.
struct Case {
    std::string what;
    sshConnectRequest request;     // Veltra's
    std::string ssh;               // OpenSSH's command line, without `true`
    std::string peer;              // OpenSSH's command, as the table names it
    bool goal = true;              // false: a row that only informs
    std::vector<double> veltra{};  // milliseconds
    std::vector<double> openssh{};
};

// OpenSSH's configuration: the same for the jump host's own ssh process,
// which options on the command line do not reach. Never a ControlMaster.
void writeConfig(const std::filesystem::path& path, const std::filesystem::path& knownHosts, const std::string& more) {
    std::ofstream(path) << "Host *\n"
                           "  StrictHostKeyChecking yes\n"
                           "  UserKnownHostsFile "
                        << knownHosts.string()
                        << "\n"
                           "  GlobalKnownHostsFile /dev/null\n"
                           "  ControlMaster no\n"
                           "  ControlPath none\n"
                           "  LogLevel ERROR\n"
                        << more;
}

// Answers every hidden prompt with the password (a jump host's asks the same
// way as the cluster's), so the dial runs with or without a prompt for it.
PromptAsker passwordAnswers(std::string password) {
    return [password = std::move(password)](const AuthPrompt& prompt) -> veltra::Result<std::vector<std::string>> {
        std::vector<std::string> answers;
        for (const PromptLine& line : prompt.prompts) {
            if (line.echo) return veltra::Error("unexpected prompt: " + line.text);
            answers.push_back(password);
        }
        return answers;
    };
}

// Dials and runs `true`; the time in ms, or nothing when either failed.
std::optional<double> veltraConnect(const sshConnectRequest& request) {
    const auto start = Clock::now();
    DialResult dialed = DialCluster(request);
    if (dialed.error) {
        std::fprintf(stderr, "dial failed: %s\n", dialed.error->message().c_str());
        return std::nullopt;
    }
    auto ran = dialed.connection->Run("true");
    const double took = millisSince(start);
    if (!ran) {
        std::fprintf(stderr, "Run failed: %s\n", ran.error().message().c_str());
        return std::nullopt;
    }
    dialed.connection->Close();
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = roundsArgument(argc, argv, 15);
    const auto chosen = clusterLink(argc, argv);
    if (!chosen) return 1;
    const auto [delay, link] = *chosen;
    if (cluster::kKeyUser.user.empty() || cluster::kBehind.port == 0) {
        std::fprintf(stderr, "the test cluster has no key user or jump hosts (run testing/cluster up)\n");
        return 1;
    }
    // The servers a client reaches directly, through the relay when delayed.
    std::vector<std::unique_ptr<veltra::testing::TcpRelay>> relays;
    const auto reached = [&](int port) {
        if (delay.count() == 0) return cluster::Server{cluster::kHost, port};
        relays.push_back(std::make_unique<veltra::testing::TcpRelay>(port, delay));
        return cluster::Server{cluster::kHost, relays.back()->port()};
    };
    const cluster::Server main = reached(cluster::kMainPort);
    const cluster::Server jump = reached(cluster::kJump1.port);
    const cluster::Server behind = cluster::kBehind;

    veltra::testing::TempDir dir;
    const std::filesystem::path knownHosts = dir.path() / "known_hosts";
    std::string keys;
    for (const cluster::Server& server : {main, jump, behind}) {
        keys += cluster::runLocal(cluster::keyscanCommand(server)) + "\n";
    }
    std::ofstream(knownHosts) << keys;
    // OpenSSH's password prompts take the bench user's password from SSHPASS.
    const std::filesystem::path askpass = dir.path() / "askpass";
    std::ofstream(askpass) << "#!/bin/sh\nprintf '%s\\n' \"$SSHPASS\"\n";
    ::chmod(askpass.c_str(), 0700);
    // Only the agent's rows use an agent: the test cluster's.
    ::unsetenv("SSH_AUTH_SOCK");
    ::setenv("SSH_ASKPASS", askpass.c_str(), 1);
    ::setenv("SSH_ASKPASS_REQUIRE", "force", 1);

    const std::string keyUser = cluster::kKeyUser.user;
    const std::string password = benchUser().password;
    const auto config = [&](const std::string& name, const std::string& more) {
        const std::filesystem::path path = dir.path() / name;
        writeConfig(path, knownHosts, more);
        return "ssh -F " + quoteShellWord(path.string());
    };
    const std::string keyFile = "  IdentityFile " + cluster::kKeyPlain + "\n  IdentitiesOnly yes\n  BatchMode yes\n";
    const std::string agent = "  IdentityFile none\n  IdentitiesOnly no\n  BatchMode yes\n";
    const std::string byPassword = "  PubkeyAuthentication no\n  PreferredAuthentications password\n";
    const auto at = [](const std::string& user, const cluster::Server& server) {
        return " -p " + std::to_string(server.port) + " " + user + "@" + server.host;
    };
    const auto hopOf = [](const std::string& user, const cluster::Server& server) {
        return " -J " + user + "@" + server.host + ":" + std::to_string(server.port);
    };

    const auto request = [&](const cluster::Server& server, const std::string& user) {
        return sshConnectRequest{server.host, server.port, user, "", cluster::opensshFingerprint(server), false, ""};
    };
    const auto withKeyFile = [](sshConnectRequest r) {
        r.Method = AuthMethod::PublicKey;
        r.IdentityFiles = {cluster::kKeyPlain};
        return r;
    };
    const auto throughJump = [&](sshConnectRequest r) {
        r.Jumps = {JumpHop{jump.host, jump.port, "", HostKeyPolicy{cluster::opensshFingerprint(jump), false, ""}}};
        return r;
    };
    sshConnectRequest agentRequest = request(main, keyUser);
    agentRequest.Method = AuthMethod::Agent;
    agentRequest.AgentSocket = cluster::kAgentSocket;
    sshConnectRequest passwordRequest = throughJump(request(behind, benchUser().user));
    passwordRequest.Password = password;
    passwordRequest.Ask = passwordAnswers(password);

    std::vector<Case> cases{
        {"key file (Ed25519)", withKeyFile(request(main, keyUser)), config("key", keyFile) + at(keyUser, main),
         "ssh -i"},
        // Like for like: OpenSSH's default key exchange, a post-quantum
        // hybrid, costs it far more time than curve25519 costs either side.
        {"key file, next to OpenSSH with the same key exchange", withKeyFile(request(main, keyUser)),
         config("key-curve25519", keyFile + "  KexAlgorithms curve25519-sha256\n") + at(keyUser, main),
         "ssh -i -o KexAlgorithms=curve25519-sha256", false},
        {"SSH agent (ECDSA)", agentRequest,
         "SSH_AUTH_SOCK=" + quoteShellWord(cluster::kAgentSocket) + " " + config("agent", agent) + at(keyUser, main),
         "ssh, agent"},
        {"one jump host, key file", throughJump(withKeyFile(request(behind, keyUser))),
         config("jump-key", keyFile) + hopOf(keyUser, jump) + at(keyUser, behind), "ssh -J -i"},
        {"one jump host, password", passwordRequest,
         config("jump-password", byPassword) + hopOf(benchUser().user, jump) + at(benchUser().user, behind),
         "ssh -J, SSH_ASKPASS"},
    };
    // What OpenSSH pays before it connects: its start and configuration.
    const std::string start = config("start", keyFile) + " -G" + at(keyUser, main) + " >/dev/null";
    std::vector<double> starts;

    for (int round = 0; round < rounds; ++round) {
        // Who goes first changes each round.
        const bool veltraFirst = round % 2 == 0;
        for (Case& c : cases) {
            const auto peerConnect = [&] { return timedCommand(c.ssh + " true </dev/null"); };
            const auto theirsFirst = veltraFirst ? std::nullopt : peerConnect();
            const auto ours = veltraConnect(c.request);
            const auto theirs = veltraFirst ? peerConnect() : theirsFirst;
            if (!ours || !theirs) {
                std::fprintf(stderr, "%s: a connect failed\n", c.what.c_str());
                return 1;
            }
            c.veltra.push_back(*ours);
            c.openssh.push_back(*theirs * 1000);
        }
        const auto started = timedCommand(start);
        if (!started) return 1;
        starts.push_back(*started * 1000);
    }

    for (const Case& c : cases) {
        const double ratio = median(c.veltra) / median(c.openssh);
        printRow({"connect and run one command, " + c.what + ", " + link, timing(c.veltra),
                  timing(c.openssh) + " (" + c.peer + ": the whole process, its start included)", ratio,
                  c.goal ? "≤ 1.0×" : "", c.goal ? std::optional(ratio <= 1.0) : std::nullopt});
    }
    printRow({"OpenSSH's process start alone (ssh -G, no connection), " + link, "", timing(starts), std::nullopt, "",
              std::nullopt});
    return 0;
}
