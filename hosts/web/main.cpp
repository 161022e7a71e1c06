// veltra-web: the application object and its page served to a browser on
// 127.0.0.1, for browser tests and work on the page.
//
//   veltra-web [--scripted-dialogs]
//
// Prints "http://127.0.0.1:PORT/#token=TOKEN" once it listens; SIGTERM or
// SIGINT (or the page's quit) runs the shutdown hook and ends with status 0.
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "hosts/log_line.hpp"
#include "hosts/page_protocol.hpp"
#include "hosts/web/loopback_server.hpp"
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

}  // namespace

int main(int argc, char** argv) {
    bool scriptedDialogs = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--scripted-dialogs") == 0) {
            scriptedDialogs = true;
        } else {
            std::fprintf(stderr, "usage: veltra-web [--scripted-dialogs]\n");
            return 2;
        }
    }

    // Termination signals are taken by one thread; every other thread
    // inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto token = newToken();
    if (!token) {
        veltra::writeLogLine(token.error().message());
        return 1;
    }

    veltra::App app;
    veltra::WorkerPool pool(kCallThreads);
    veltra::PageProtocol protocol(app, pool);
    veltra::web::LoopbackServer* server = nullptr;
    veltra::web::WebHost host(veltra::web::WebHostOptions{.scriptedDialogs = scriptedDialogs},
                              [&server] { server->requestStop(); });
    veltra::web::LoopbackServer loopback(protocol, host, {.token = *token, .testEndpoints = scriptedDialogs});
    server = &loopback;

    app.startup(host);
    auto port = loopback.listen();
    if (!port) {
        app.shutdown();
        veltra::writeLogLine(port.error().message());
        return 1;
    }

    std::atomic<bool> stopped{false};
    std::thread signalWaiter([&] {
        const timespec tick{0, 200'000'000};
        while (!stopped) {
            if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) {
                loopback.requestStop();
                return;
            }
        }
    });

    std::printf("http://127.0.0.1:%d/#token=%s\n", *port, token->c_str());
    std::fflush(stdout);

    loopback.run();
    host.close();
    app.shutdown();
    pool.stop();
    loopback.closeConnections();
    stopped = true;
    signalWaiter.join();
    return 0;
}
