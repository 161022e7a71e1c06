// veltra-web: the application object and its page served to a browser on
// 127.0.0.1, for browser tests and work on the page.
//
//   veltra-web [--scripted-dialogs] [update host options, see command_line.hpp]
//
// Prints "http://127.0.0.1:PORT/#token=TOKEN" once it listens; SIGTERM or
// SIGINT (or the page's quit) runs the shutdown hook and ends with status 0.
#include <sys/random.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "hosts/asset.hpp"
#include "hosts/help_centre.hpp"
#include "hosts/log_line.hpp"
#include "hosts/page_protocol.hpp"
#include "hosts/web/command_line.hpp"
#include "hosts/web/loopback_server.hpp"
#include "hosts/web/stop_signals.hpp"
#include "hosts/web/web_host.hpp"
#include "hosts/worker_pool.hpp"

namespace {

constexpr std::size_t kCallThreads = 16;

// 256 random bits as 64 lower-case hexadecimal digits.
veltra::Result<std::string> newToken() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return veltra::Error(std::string("cannot read random bytes: ") + std::strerror(errno));
        got += static_cast<std::size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

// The page's files, and the help document's below "/help/" ("/help/" alone is its index).
std::optional<veltra::Asset> findWebAsset(std::string_view path) {
    constexpr std::string_view helpPrefix = "/help/";
    if (!path.starts_with(helpPrefix)) return veltra::findServedAsset(path);
    path.remove_prefix(helpPrefix.size() - 1);
    return veltra::findEmbeddedAsset(veltra::helpDocumentFiles(), path == "/" ? std::string_view("/index.html") : path);
}

}  // namespace

int main(int argc, char** argv) {
    auto line = veltra::web::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), veltra::AppSettings{});
    if (!line) {
        std::fprintf(stderr, "veltra-web: %s\n%s\n", line.error().message().c_str(), veltra::web::kUsage);
        return 2;
    }
    const bool scriptedDialogs = line->scriptedDialogs;

    // Before any other thread starts: they all inherit the blocked signals.
    veltra::web::StopSignals stopSignals;
    std::signal(SIGPIPE, SIG_IGN);

    auto token = newToken();
    if (!token) {
        veltra::writeLogLine(token.error().message());
        return 1;
    }

    veltra::App app(line->settings);
    veltra::WorkerPool pool(kCallThreads);
    veltra::PageProtocol protocol(app, pool);
    veltra::web::LoopbackServer* server = nullptr;
    veltra::web::WebHost host(veltra::web::WebHostOptions{.scriptedDialogs = scriptedDialogs},
                              [&server] { server->requestStop(); });
    const std::string_view helpCentre = veltra::helpCentreURL();
    veltra::web::LoopbackServer loopback(
        protocol, host,
        {.token = *token,
         .testEndpoints = scriptedDialogs,
         .findAsset = findWebAsset,
         .helpURL = std::string(helpCentre.empty() ? "/help/index.html" : helpCentre)});
    server = &loopback;

    app.startup(host);
    auto port = loopback.listen();
    if (!port) {
        app.shutdown();
        veltra::writeLogLine(port.error().message());
        return 1;
    }

    stopSignals.running([&loopback] { loopback.requestStop(); });

    std::printf("http://127.0.0.1:%d/#token=%s\n", *port, token->c_str());
    std::fflush(stdout);

    loopback.run();
    stopSignals.stopping();
    host.close();
    app.shutdown();
    pool.stop();
    loopback.closeConnections();
    return 0;
}
