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
//   POST /api/host/quit           ends veltra-web as SIGTERM does (the page's host.quit)
//   POST /api/host/help-url       the address the page's help button opens
//   POST /api/host/open-url       body {"url"}: the page's host.openURL, before its browser tab opens
//   POST /api/test/dialogs        with --scripted-dialogs: answers for the next dialogs
//   POST /api/test/emit           with --scripted-dialogs: {"name","payload"}, sent as an event
//   GET  /api/test/opened-urls    with --scripted-dialogs: the addresses host.openURL took, in order
//   GET  /help/, /help/<file>     the help document
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "hosts/asset.hpp"
#include "hosts/page_protocol.hpp"
#include "hosts/web/http_request.hpp"
#include "hosts/web/web_host.hpp"

namespace veltra::web {

struct ServerOptions {
    std::string token;           // 64 lower-case hex digits
    bool testEndpoints = false;  // the /api/test/ requests
    // The files served for GET requests outside /api/ (the page's, the help document's).
    std::function<std::optional<Asset>(std::string_view path)> findAsset{};
    std::string helpURL{};  // the help centre, or the help document's path on this server
    std::size_t maxHeadBytes = 16 * 1024;
    std::size_t maxBodyBytes = 8 * 1024 * 1024;
    std::size_t maxConnections = 256;
    // A connection that has not sent a whole request this long after it was
    // opened, or after its last answer, is closed; idle ones cannot hold the
    // connection slots.
    std::chrono::milliseconds requestTimeout{5'000};
    // How often an idle event stream gets a comment line.
    std::chrono::milliseconds eventKeepAlive{15'000};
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
