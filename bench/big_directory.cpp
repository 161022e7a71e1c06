// Listing a directory of 100,000 entries: App's ListFiles as the page calls
// it (the operation table, then the envelope's JSON text), next to
// OpenSSH's `sftp` running `ls -l` on the same directory (the start of its
// process and login included), alternating in each round. With a delay,
// both connect through a relay on 127.0.0.1 that holds every piece of data
// that long in each direction.
//   big_directory [rounds] [delay-ms-each-way]   (the test cluster must be up)
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "bench/bench_app.hpp"
#include "common/shell_quote.hpp"
#include "hosts/page_protocol.hpp"

namespace {

using namespace veltra::bench;
namespace cluster = veltra::testing::cluster;
constexpr std::size_t kEntries = 100000;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The seconds of one ListFiles through the operation table up to the text of
// its envelope, as a host sends it; nothing when it failed or missed entries.
std::optional<double> timedListing(veltra::App& app, const std::string& clusterID, const std::string& dir) {
    const auto start = Clock::now();
    const std::string text =
        veltra::PageProtocol::envelope(app.call("ListFiles", nlohmann::json::array({clusterID, dir})));
    const double seconds = secondsSince(start);
    const auto answer = nlohmann::json::parse(text);
    if (answer["ok"] != true || answer["result"]["entries"].size() != kEntries) {
        std::fprintf(stderr, "ListFiles failed: %s\n", text.substr(0, 200).c_str());
        return std::nullopt;
    }
    std::fprintf(stderr, "big_directory: ListFiles %.0f ms, %zu bytes of JSON\n", seconds * 1000, text.size());
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const auto run = clusterRun(argc, argv, 5);
    if (!run) return 1;
    BenchApp bench(run->through.port);
    if (bench.clusterID().empty()) return 1;
    // Its own connection for making and removing the directory.
    const std::shared_ptr<veltra::remote::RemoteConnection> conn = dialSetUpConnection();
    if (!conn) return 1;
    const std::string home = *conn->Run("printf '%s' \"$HOME\"");
    const std::string dir = home + "/veltra-bench-bigdir-" + std::to_string(::getpid());
    auto made =
        conn->RunWithInput("sh -s " + veltra::quoteShellWord(dir),
                           readFile(VELTRA_SOURCE_DIR "/tests/support/make-big-directory.sh"), std::chrono::minutes(2));
    if (!made) {
        std::fprintf(stderr, "making the directory failed: %s\n", made.error().message().c_str());
        return 1;
    }

    const std::string sftp = "printf '%s\\n' " + veltra::quoteShellWord("ls -l " + dir) + " | " +
                             openSSH("sftp", run->through.port, benchUser().user + "@" + cluster::kHost) +
                             " >/dev/null";
    std::vector<double> ours, openssh;
    bool failed = false;
    for (int round = 0; round < run->rounds && !failed; ++round) {
        std::fprintf(stderr, "big_directory %s: round %d of %d\n", run->link.name.c_str(), round + 1, run->rounds);
        const auto listed = timedListing(bench.app(), bench.clusterID(), dir);
        const auto peer = timedCommand(sftp);
        failed = !listed || !peer;
        if (listed) ours.push_back(*listed);
        if (peer) openssh.push_back(*peer);
    }
    (void)conn->Run("rm -rf " + veltra::quoteShellWord(dir), std::chrono::minutes(2));
    if (failed) return 1;

    const double mine = median(ours) * 1000;
    const double theirs = median(openssh) * 1000;
    // The goal of 3 s holds for the page's whole road (big_directory.mjs).
    printRow({"ListFiles of 100,000 entries to JSON text, " + run->link.name, figure(mine, "ms"),
              figure(theirs, "ms") + " (OpenSSH sftp ls -l, with its login)", mine / theirs, "", std::nullopt});
    return 0;
}
