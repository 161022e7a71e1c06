// Transfer speed of the application next to OpenSSH's clients, side by side
// in one run: a 256 MiB download through App's own download (SFTP) against
// `sftp` and `scp`, and an upload through App's own upload (SCP) against
// `scp -O` (the SCP protocol) and plain `scp` (SFTP underneath). The OpenSSH
// figures include the start of their process and login. Each round runs all
// six transfers in turn; the table shows the medians.
// With a delay, every client connects through a relay on 127.0.0.1 that holds
// each piece of data that long in each direction; first the relay's own
// ceiling is measured with a plain TCP stream.
//   transfer_speed [rounds] [delay-ms-each-way]   (the test cluster must be up)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "bench/bench_app.hpp"
#include "tests/support/recording_host.hpp"
#include "tests/support/tcp_relay.hpp"

namespace {

using namespace veltra::bench;
namespace fs = std::filesystem;
namespace cluster = veltra::testing::cluster;
constexpr std::uint64_t kSize = 256ULL << 20;

double megabytesPerSecond(double seconds) { return static_cast<double>(kSize) / 1e6 / seconds; }

// Listens on 127.0.0.1 and counts what one connection sends until it ends.
class Sink {
public:
    Sink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            std::vector<char> buffer(1 << 20);
            for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
                received_ += static_cast<std::uint64_t>(n);
            }
            ended_ = Clock::now();
            ::close(fd);
        });
    }
    ~Sink() { ::close(listener_); }
    int port() const { return port_; }
    // Waits for the end of the stream; the bytes received and when the last came.
    std::pair<std::uint64_t, Clock::time_point> wait() {
        thread_.join();
        return {received_, ended_};
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::uint64_t received_ = 0;
    Clock::time_point ended_;
    std::thread thread_;
};

// MB/s of a plain TCP stream of kSize bytes through a relay with the delay.
double relayCeiling(std::chrono::milliseconds delay) {
    Sink sink;
    veltra::testing::TcpRelay relay(sink.port(), delay);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(relay.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
    const std::vector<char> chunk(1 << 20, 'x');
    const auto start = Clock::now();
    for (std::uint64_t sent = 0; sent < kSize;) {
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::uint64_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    const auto [received, ended] = sink.wait();
    ::close(fd);
    return received == kSize ? static_cast<double>(kSize) / 1e6 / std::chrono::duration<double>(ended - start).count()
                             : 0;
}

// Waits for the transfer's final event; whether it completed.
bool completed(veltra::testing::RecordingHost& host, const std::string& id) {
    for (std::size_t seen = 0;;) {
        const auto events = host.events();
        for (; seen < events.size(); ++seen) {
            const auto& e = events[seen];
            if (e.name != "transfer:progress" || e.payload["id"] != id || e.payload["status"] == "running") continue;
            if (e.payload["status"] == "completed") return true;
            std::fprintf(stderr, "transfer ended: %s\n", e.payload.dump().c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Seconds of one transfer of the application started by `start`.
template <typename Start>
std::optional<double> timedTransfer(veltra::testing::RecordingHost& host, Start start) {
    const auto began = Clock::now();
    auto id = start();
    if (!id || id->empty()) {
        std::fprintf(stderr, "start failed: %s\n", id ? "cancelled" : id.error().message().c_str());
        return std::nullopt;
    }
    if (!completed(host, *id)) return std::nullopt;
    return secondsSince(began);
}

void writeRandomFile(const fs::path& path) {
    std::vector<std::uint64_t> data(kSize / 8);
    std::mt19937_64 random(1);
    for (auto& v : data) v = random();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(kSize));
}

// The median rate of a series, or nothing when any transfer of it failed.
struct Series {
    std::vector<double> seconds;
    bool failed = false;
    void add(std::optional<double> s) {
        if (s) seconds.push_back(*s);
        else failed = true;
    }
    double rate() const { return failed ? 0 : megabytesPerSecond(median(seconds)); }
};

Row compared(const std::string& what, double ours, double peer, const std::string& peerName, double goal) {
    Row row{what, figure(ours, "MB/s"), figure(peer, "MB/s") + " (" + peerName + ")", std::nullopt, "", std::nullopt};
    if (ours > 0 && peer > 0) row.ratio = ours / peer;
    if (goal > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "≥ %g×", goal);
        row.goal = text;
        row.met = row.ratio && *row.ratio >= goal;
    }
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    const auto run = clusterRun(argc, argv, 5);
    if (!run) return 1;
    const int rounds = run->rounds;
    const auto& [delay, link] = run->link;
    const int port = run->through.port;

    if (delay.count() > 0) {
        const double ceiling = relayCeiling(delay);
        std::fprintf(stderr, "relay ceiling (plain TCP stream, %s): %.0f MB/s\n", link.c_str(), ceiling);
        printRow(
            {"relay ceiling: plain TCP stream, " + link, "", figure(ceiling, "MB/s"), std::nullopt, "", std::nullopt});
    }

    const fs::path local = fs::temp_directory_path() / ("veltra-bench-" + std::to_string(::getpid()));
    fs::create_directories(local);
    const fs::path source = local / "source.bin";
    writeRandomFile(source);

    BenchApp bench(port);
    if (bench.clusterID().empty()) return 1;
    veltra::App& app = bench.app();
    veltra::testing::RecordingHost& host = bench.host();
    const std::string& clusterID = bench.clusterID();
    const std::string user = benchUser().user;
    const std::shared_ptr<veltra::remote::RemoteConnection> conn = dialSetUpConnection();
    if (!conn) return 1;
    const std::string remoteDir = "veltra-bench-" + std::to_string(::getpid());
    const std::string home = *conn->Run("printf '%s' \"$HOME\"");
    const std::string remoteAbsolute = home + "/" + remoteDir;
    (void)conn->Run("rm -rf " + remoteDir + " && mkdir " + remoteDir);
    const std::string remoteFile = remoteAbsolute + "/source.bin";
    const std::string at = user + "@" + cluster::kHost + ":";

    Series ourUp, scpLegacyUp, scpUp, ourDown, sftpDown, scpDown;
    for (int i = 0; i < rounds; ++i) {
        std::fprintf(stderr, "transfer_speed %s: round %d of %d\n", link.c_str(), i + 1, rounds);
        (void)conn->Run("rm -f " + remoteDir + "/*");
        host.answerDialogs({source.string()});
        ourUp.add(timedTransfer(host, [&] { return app.StartUpload(clusterID, remoteAbsolute); }));
        scpLegacyUp.add(
            timedCommand(openSSH("scp", port, "-O " + source.string() + " " + at + remoteDir + "/scp-o.bin")));
        scpUp.add(timedCommand(openSSH("scp", port, source.string() + " " + at + remoteDir + "/scp.bin")));
        (void)conn->Run("rm -f " + remoteDir + "/scp-o.bin " + remoteDir + "/scp.bin");

        fs::remove(local / "down.bin");
        host.answerDialogs({(local / "down.bin").string()});
        ourDown.add(timedTransfer(host, [&] { return app.StartDownload(clusterID, remoteFile); }));
        sftpDown.add(
            timedCommand(openSSH("sftp", port, at + remoteFile + " " + (local / "sftp.bin").string() + " >/dev/null")));
        scpDown.add(timedCommand(openSSH("scp", port, at + remoteFile + " " + (local / "scp.bin").string())));
        fs::remove(local / "sftp.bin");
        fs::remove(local / "scp.bin");
    }
    const bool same = std::system(("cmp -s " + source.string() + " " + (local / "down.bin").string()).c_str()) == 0;
    if (!same) std::fprintf(stderr, "the downloaded file differs from the uploaded one\n");

    const double goalDown = delay.count() > 0 ? 2 : 0.9;
    printRow(
        compared("download 256 MiB, " + link, same ? ourDown.rate() : 0, sftpDown.rate(), "OpenSSH sftp", goalDown));
    printRow(compared("download 256 MiB, " + link + ", next to scp", same ? ourDown.rate() : 0, scpDown.rate(),
                      "OpenSSH scp", 0));
    const bool legacyFaster = scpLegacyUp.rate() >= scpUp.rate();
    printRow(compared("upload 256 MiB, " + link, ourUp.rate(), std::max(scpLegacyUp.rate(), scpUp.rate()),
                      legacyFaster ? "OpenSSH scp -O, the faster" : "OpenSSH scp, the faster", 0.9));
    printRow(compared("upload 256 MiB, " + link + ", next to the slower", ourUp.rate(),
                      std::min(scpLegacyUp.rate(), scpUp.rate()), legacyFaster ? "OpenSSH scp" : "OpenSSH scp -O", 0));

    (void)conn->Run("rm -rf " + remoteDir);
    fs::remove_all(local);
    return same ? 0 : 1;
}
