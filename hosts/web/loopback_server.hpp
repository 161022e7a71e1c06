// The loopback HTTP server of veltra-web, on 127.0.0.1 only. Every request
// must name this host and port in Host, and an Origin, when sent, must be
// this origin; preflights are refused. The API needs "Authorization: Bearer
// TOKEN"; the page and its files do not (the token reaches the page in the
// address fragment "#token=...").
//
//   GET  /, /<file>               the page's files and /page-bridge.js
//   POST /api/call/<Operation>    body: JSON array of the arguments; 200 with
//                                 {"ok":true,"result":...} or {"ok":false,"error":"..."};
//                                 404 for an unknown operation
//   GET  /api/events              Server-Sent Events ("event: NAME", "data: JSON");
//                                 opening it is the page-ready signal
//   POST /api/shell/quit          ends veltra-web as SIGTERM does (the page's shell.quit)
//   POST /api/test/dialogs        with --scripted-dialogs: answers for the next dialogs
//   POST /api/test/emit           with --scripted-dialogs: {"name","payload"}, sent as an event
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

#include "common/result.hpp"
#include "hosts/page_protocol.hpp"
#include "hosts/web/http_request.hpp"
#include "hosts/web/web_host.hpp"

namespace veltra::web {

struct ServerOptions {
    std::string token;         // 64 lower-case hex digits
    bool testEndpoints = false;  // POST /api/test/dialogs and /api/test/emit
    std::size_t maxHeadBytes = 16 * 1024;
    std::size_t maxBodyBytes = 8 * 1024 * 1024;
    std::size_t maxConnections = 256;
};

// One thread listens and runs it; requestStop may come from any thread.
class LoopbackServer {
public:
    LoopbackServer(PageProtocol& protocol, WebHost& host, ServerOptions options);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Binds 127.0.0.1 on a free port and returns the port.
    Result<int> listen();
    // Accepts connections until requestStop; each is served on its own thread.
    void run();
    // Any thread: makes run return.
    void requestStop();
    // Ends every open connection and waits for their threads.
    void closeConnections();

private:
    struct Response;
    void serve(int fd);
    Response route(const HTTPRequest& req, int fd, bool& streamed);
    Response callOperation(std::string_view operation, const HTTPRequest& req);
    void streamEvents(int fd);

    PageProtocol& protocol_;
    WebHost& host_;
    const ServerOptions options_;
    int port_ = 0;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};

    std::mutex connMu_;
    std::condition_variable connDone_;
    std::set<int> connections_;
    std::size_t running_ = 0;
};

}  // namespace veltra::web
