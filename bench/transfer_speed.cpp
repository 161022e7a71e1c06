// Transfer speed of the application on the test cluster: a 256 MiB download
// (SFTP) and upload (SCP) through App's own operations, next to OpenSSH's
// `sftp` fetching and `scp` sending the same file over their own connections
// (the time of the OpenSSH process included), in the same run.
//   transfer_speed [rounds]   (the test cluster must be up)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/app.hpp"
#include "remote/connection.hpp"
#include "tests/support/recording_host.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr std::uint64_t kSize = 256ULL << 20;
constexpr int kPort = 2222;
constexpr const char* kUser = "veltra1";
constexpr const char* kPassword = "veltra-pass-1";
constexpr const char* kRemoteDir = "/home/veltra1/veltra-bench-transfer";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Waits for the transfer's final event; its status.
std::string waitFinal(veltra::testing::RecordingHost& host, const std::string& id) {
    for (;;) {
        for (const auto& e : host.events()) {
            if (e.name == "transfer:progress" && e.payload["id"] == id && e.payload["status"] != "running") {
                return e.payload["status"].get<std::string>() + " " + e.payload["message"].get<std::string>();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// MB/s of one transfer started by `start`, or 0 when it failed.
template <typename Start>
double timed(veltra::testing::RecordingHost& host, Start start) {
    const auto began = Clock::now();
    auto id = start();
    if (!id || id->empty()) {
        std::fprintf(stderr, "start failed: %s\n", id ? "cancelled" : id.error().message().c_str());
        return 0;
    }
    const std::string ending = waitFinal(host, *id);
    if (ending.rfind("completed", 0) != 0) {
        std::fprintf(stderr, "transfer ended: %s\n", ending.c_str());
        return 0;
    }
    return static_cast<double>(kSize) / 1e6 / secondsSince(began);
}

double timedCommand(const std::string& command) {
    const auto began = Clock::now();
    if (std::system(command.c_str()) != 0) return 0;
    return static_cast<double>(kSize) / 1e6 / secondsSince(began);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path local = fs::temp_directory_path() / ("veltra-bench-" + std::to_string(::getpid()));
    fs::create_directories(local);
    const fs::path source = local / "source.bin";
    {
        std::string data(kSize, '\0');
        std::mt19937_64 random(1);
        for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
            const std::uint64_t v = random();
            std::memcpy(&data[i], &v, 8);
        }
        std::ofstream(source, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }

    setenv("XDG_CONFIG_HOME", local.c_str(), 1);
    veltra::testing::RecordingHost host;
    veltra::App app;
    app.startup(host);
    auto saved = app.SaveCluster({"", "bench", "127.0.0.1", kPort, kUser, ""});
    auto first = app.ConnectCluster({saved->ID, kPassword, false, ""});
    auto connected = first ? app.ConnectCluster({saved->ID, kPassword, true, first->Fingerprint})
                           : veltra::Result<veltra::ConnectResult>(first.error());
    if (!connected || !connected->Success) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    const std::string cluster = saved->ID;
    auto conn = app.connection(cluster);
    (void)(*conn)->Run(std::string("rm -rf ") + kRemoteDir + " && mkdir " + kRemoteDir);

    auto openssh = [](const std::string& tool, const std::string& rest) {
        return "sshpass -p " + std::string(kPassword) + " " + tool +
               " -q -o BatchMode=no -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=error " +
               rest;
    };
    const std::string port = std::to_string(kPort);
    const std::string remoteFile = std::string(kRemoteDir) + "/source.bin";

    std::vector<double> ourDown, ourUp, sftpDown, scpUp, scpLegacyUp;
    for (int i = 0; i < rounds; ++i) {
        // Ours: up (replacing the previous round's file), then down.
        (void)(*conn)->Run("rm -f " + remoteFile);
        host.answerDialogs({source.string()});
        ourUp.push_back(timed(host, [&] { return app.StartUpload(cluster, kRemoteDir); }));
        host.answerDialogs({(local / "down.bin").string()});
        ourDown.push_back(timed(host, [&] { return app.StartDownload(cluster, remoteFile); }));

        sftpDown.push_back(timedCommand(
            openssh("sftp", "-P " + port + " " + kUser + "@127.0.0.1:" + remoteFile + " " + (local / "sftp.bin").string() +
                                " >/dev/null")));
        scpUp.push_back(timedCommand(openssh("scp", "-P " + port + " " + source.string() + " " + kUser +
                                                        "@127.0.0.1:" + kRemoteDir + "/scp.bin")));
        scpLegacyUp.push_back(timedCommand(openssh("scp", "-O -P " + port + " " + source.string() + " " + kUser +
                                                              "@127.0.0.1:" + kRemoteDir + "/scp-o.bin")));
    }
    const bool same = std::system(("cmp -s " + source.string() + " " + (local / "down.bin").string()).c_str()) == 0;

    std::printf("256 MiB on loopback, median of %d rounds (MB/s)\n", rounds);
    std::printf("%-10s %10s %22s %8s\n", "direction", "Veltra", "OpenSSH", "ratio");
    const double down = median(ourDown), sftp = median(sftpDown);
    const double up = median(ourUp), scp = median(scpUp), scpO = median(scpLegacyUp);
    std::printf("%-10s %10.1f %10.1f (sftp)     %7.2fx\n", "download", down, sftp, sftp > 0 ? down / sftp : 0);
    std::printf("%-10s %10.1f %10.1f (scp)      %7.2fx\n", "upload", up, scp, scp > 0 ? up / scp : 0);
    std::printf("%-10s %10s %10.1f (scp -O)   %7.2fx\n", "", "", scpO, scpO > 0 ? up / scpO : 0);
    std::printf("downloaded file %s the source\n", same ? "matches" : "DIFFERS FROM");

    (void)(*conn)->Run(std::string("rm -rf ") + kRemoteDir);
    app.shutdown();
    fs::remove_all(local);
    return same ? 0 : 1;
}
