#include "hosts/web/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "hosts/web/request_guard.hpp"

namespace veltra::web {

using nlohmann::json;

// What route() hands to serve() for writing. An event stream writes to the socket itself and
// returns a default one that is not sent.
struct LoopbackServer::Response {
    int status = 200;
    std::string contentType;
    std::string body;
    bool quitAfterward = false;  // stop the host once the answer has been written
};

namespace {

using Clock = std::chrono::steady_clock;

// A status without a case, such as the 500 that httpStatus() can give, goes out as "Error".
const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Content Too Large";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

// The message of an answer that refuses a request before it is routed.
std::string refusalMessage(int status) {
    switch (status) {
        case 400: return "请求格式无效";
        case 413: return "请求内容过大";
        case 431: return "请求头过大";
        case 503: return "服务繁忙，请稍后重试";
        default: return "请求无法处理";
    }
}

int millisecondsUntil(Clock::time_point deadline) {
    // Rounded up, so 0.4 ms left still waits 1 ms and does not end early. A passed deadline gives
    // 0, since a negative timeout would make poll wait without limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Receives what has arrived, waiting no later than the deadline; 0 when the
// peer closed or the deadline passed.
ssize_t receiveBefore(int fd, char* buffer, std::size_t size, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The remaining time is worked out again on each turn, so interrupting signals cannot
        // stretch the deadline.
        const int ready = ::poll(&p, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return 0;
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // A receive error is reported like a close: for the callers both mean that nothing more
        // will come.
        return n < 0 ? 0 : n;
    }
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into an error here; SIGPIPE would by default end the process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The head of a response; `extraHeaders` are whole header lines.
std::string responseHead(int status, std::string_view contentType, std::size_t bodySize, bool keepAlive,
                         std::string_view extraHeaders = {}) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    if (!contentType.empty()) head += "Content-Type: " + std::string(contentType) + "\r\n";
    head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
    if (contentType.starts_with("text/html"))
        head += "Content-Security-Policy: " + std::string(kPageContentSecurityPolicy) + "\r\n";
    // Each extra line must bring its own CRLF; the Connection line after it adds the blank line
    // that ends the head.
    head += extraHeaders;
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

// `keepAlive` only sets the header; closing the connection is left to the caller. The body is not
// sent when the head failed.
bool writeResponse(int fd, int status, std::string_view contentType, std::string_view body, bool keepAlive) {
    return sendAll(fd, responseHead(status, contentType, body.size(), keepAlive)) && sendAll(fd, body);
}

// Ends a connection after a refusal: what the client still sends is read
// and dropped until it closes or `deadline` passes, so that closing does not
// reset the connection before the client has read the answer.
void lingerAndDrop(int fd, Clock::time_point deadline) {
    ::shutdown(fd, SHUT_WR);
    char chunk[8192];
    while (receiveBefore(fd, chunk, sizeof chunk, deadline) > 0) {
    }
}

// Turns away a connection beyond the slots without waiting for it: the
// answer goes into the fresh socket's empty buffer, and only what has
// already arrived is dropped.
void refuseBusy(int fd) {
    const std::string body = PageProtocol::envelope(Error(refusalMessage(503)));
    const std::string answer = responseHead(503, "application/json", body.size(), false, "Retry-After: 1\r\n") + body;
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // With a deadline of now poll does not wait. That matters because run() calls this on the
    // accepting thread while holding connMu_.
    lingerAndDrop(fd, Clock::now());
}

// Reads one request, whole before `limits.requestTimeout` has passed; buffer
// keeps what arrived beyond it. On failure `status` is the answer to send (0:
// the peer went away or did not finish in time).
std::optional<HTTPRequest> readRequest(int fd, std::string& buffer, const ServerOptions& limits, int& status) {
    status = 0;
    // One deadline covers head and body together, so a client sending a byte at a time cannot
    // extend it. On a kept connection it also limits the idle wait for the next request.
    const Clock::time_point deadline = Clock::now() + limits.requestTimeout;
    std::size_t headEnd;
    char chunk[8192];
    // Searches before receiving, because the buffer may already hold a whole request that arrived
    // with the one before.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        // Checked before each receive, so an unfinished head outgrows the limit by at most one
        // chunk.
        if (buffer.size() > limits.maxHeadBytes) {
            status = 431;
            return std::nullopt;
        }
        const ssize_t n = receiveBefore(fd, chunk, sizeof chunk, deadline);
        if (n == 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // The loop ends as soon as the blank line is found, even if the last chunk carried the head
    // past the limit, so the size is checked once more.
    if (headEnd > limits.maxHeadBytes) {
        status = 431;
        return std::nullopt;
    }
    auto parsed = parseRequestHead(std::string_view(buffer).substr(0, headEnd));
    if (!parsed) {
        status = 400;
        return std::nullopt;
    }
    HTTPRequest req = std::move(parsed).value();
    // Decided on the announced length, before more of the body is received.
    if (req.contentLength > limits.maxBodyBytes) {
        status = 413;
        return std::nullopt;
    }
    // Removes the head and the four bytes of its blank line; the parsed request holds its own
    // copies of the strings.
    buffer.erase(0, headEnd + 4);
    while (buffer.size() < req.contentLength) {
        const ssize_t n = receiveBefore(fd, chunk, sizeof chunk, deadline);
        if (n == 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    req.body = buffer.substr(0, req.contentLength);
    // What remains is the start of the next request and stays for the next call.
    buffer.erase(0, req.contentLength);
    return req;
}

int httpStatus(PageReply::Outcome outcome) {
    switch (outcome) {
        // An operation that ran and failed is still a 200; the page learns of the failure from
        // "ok" in the envelope.
        case PageReply::Outcome::Answered: return 200;
        case PageReply::Outcome::UnknownOperation: return 404;
        case PageReply::Outcome::BadArguments: return 400;
        case PageReply::Outcome::Closing: return 503;
    }
    return 500;
}

}  // namespace

// Keeps references, so protocol and host must outlive the server.
LoopbackServer::LoopbackServer(PageProtocol& protocol, WebHost& host, ServerOptions options)
    : protocol_(protocol), host_(host), options_(std::move(options)) {}

LoopbackServer::~LoopbackServer() {
    if (listenFd_ >= 0) ::close(listenFd_);
    for (int fd : stopPipe_) {
        if (fd >= 0) ::close(fd);
    }
}

// On a failure halfway, the descriptors opened so far stay in the members and the destructor
// closes them.
Result<int> LoopbackServer::listen() {
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) return Error(std::string("cannot create a pipe: ") + std::strerror(errno));
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return Error(std::string("cannot create a socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
        return Error(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
    }
    socklen_t len = sizeof addr;
    if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return Error(std::string("cannot read the listening port: ") + std::strerror(errno));
    }
    // Kept in host byte order; route() checks the Host and Origin headers against it.
    port_ = ntohs(addr.sin_port);
    return port_;
}

// Needs the pipe that listen() creates. The byte is not read back, so the pipe stays readable and
// a later run() would return at once too.
void LoopbackServer::requestStop() {
    char byte = 1;
    while (::write(stopPipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

void LoopbackServer::run() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listener, so a connection that arrives together with the stop is
        // not accepted.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard lock(connMu_);
            if (running_ >= options_.maxConnections) {
                refuseBusy(fd);
                ::close(fd);
                continue;
            }
            // Registered before the thread starts, so closeConnections() cannot overlook a
            // connection whose thread has yet to run.
            connections_.insert(fd);
            ++running_;
        }
        std::thread([this, fd] {
            serve(fd);
            // Erasing and closing happen under one lock. The system may reuse a closed
            // descriptor's number, so a closed one left in the set could make closeConnections()
            // shut down something else.
            std::lock_guard lock(connMu_);
            connections_.erase(fd);
            ::close(fd);
            --running_;
            // Notified with the lock still held, so closeConnections() cannot return, and the
            // server be destroyed, while this call is using the condition variable.
            connDone_.notify_all();
        }).detach();
    }
}

// Call it after run() has returned; a connection accepted after the loop below would not be shut
// down and could hold up the wait.
void LoopbackServer::closeConnections() {
    std::unique_lock lock(connMu_);
    // Only shuts the sockets down, which wakes threads blocked on them; each thread closes its own
    // descriptor.
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    // The wait gives up connMu_, which the threads need to sign off. A thread waiting for an
    // operation's reply signs off only after that reply.
    connDone_.wait(lock, [this] { return running_ == 0; });
}

void LoopbackServer::serve(int fd) {
    // Lives as long as the connection, because bytes of the next request may arrive with the
    // current one.
    std::string buffer;
    for (;;) {
        int status = 0;
        auto req = readRequest(fd, buffer, options_, status);
        if (!req) {
            // Status 0 means that the peer left or ran out of time, and the connection ends
            // without an answer.
            if (status != 0 && writeResponse(fd, status, "application/json",
                                             PageProtocol::envelope(Error(refusalMessage(status))), false)) {
                // After a refusal such as 413 the client may still be sending its body, so that is
                // drained before the close.
                lingerAndDrop(fd, Clock::now() + options_.requestTimeout);
            }
            return;
        }
        bool streamed = false;
        Response res = route(*req, fd, streamed);
        if (streamed) return;
        bool keepAlive = req->keepAlive() && !res.quitAfterward;
        bool written = writeResponse(fd, res.status, res.contentType, res.body, keepAlive);
        // Comes after the write so that the page can get its answer first; the host quits even if
        // that write failed.
        if (res.quitAfterward) host_.quit();
        if (!written || !keepAlive) return;
    }
}

LoopbackServer::Response LoopbackServer::route(const HTTPRequest& req, int fd, bool& streamed) {
    auto refuse = [](int status, std::string message) {
        return Response{status, "application/json", PageProtocol::envelope(Error(std::move(message)))};
    };
    // A missing Host is refused but a missing Origin passes, since browsers leave Origin out of
    // ordinary same-origin GET requests.
    auto host = req.header("host");
    if (!host || !isOwnHost(*host, port_)) return refuse(403, "拒绝访问: 请求的主机名不是本机服务");
    if (auto origin = req.header("origin"); origin && !isOwnOrigin(*origin, port_))
        return refuse(403, "拒绝访问: 请求来自其他网页");
    // Browsers send OPTIONS to ask leave for a cross-origin request; a refusal keeps them from
    // sending the request itself.
    if (req.method == "OPTIONS") return refuse(403, "拒绝访问: 不接受跨域请求");

    std::string_view path = req.path();
    // Files are served without the token, because a browser cannot add an Authorization header
    // when it opens a page. The paths under /api/ need it.
    if (!path.starts_with("/api/")) {
        if (req.method != "GET") return refuse(405, "不支持该请求方法");
        // Without a findAsset function each file request ends in the 404 below.
        auto asset = options_.findAsset ? options_.findAsset(path) : std::nullopt;
        if (!asset) return Response{404, "text/plain; charset=utf-8", "未找到该文件"};
        return Response{200, std::string(asset->contentType), std::string(asset->bytes)};
    }

    auto authorization = req.header("authorization");
    if (!authorization || !bearerTokenMatches(*authorization, options_.token))
        return refuse(403, "拒绝访问: 缺少访问令牌或令牌错误");

    constexpr std::string_view callPrefix = "/api/call/";
    if (path.starts_with(callPrefix)) {
        if (req.method != "POST") return refuse(405, "不支持该请求方法");
        // The rest of the path is the operation name as sent: "/api/call/ListClusters" calls
        // "ListClusters". An unknown name comes back from the protocol as a 404.
        return callOperation(path.substr(callPrefix.size()), req);
    }
    if (path == "/api/events") {
        if (req.method != "GET") return refuse(405, "不支持该请求方法");
        // Tells serve() not to write a response of its own. streamEvents() returns only when the
        // stream ends, so the stream occupies a connection slot until then.
        streamed = true;
        streamEvents(fd);
        return {};
    }
    if (path == "/api/host/quit") {
        if (req.method != "POST") return refuse(405, "不支持该请求方法");
        // The last field only asks for the quit; serve() carries it out after writing this answer.
        return Response{200, "application/json", PageProtocol::envelope(json()), true};
    }
    if (path == "/api/host/help-url") {
        if (req.method != "POST") return refuse(405, "不支持该请求方法");
        return Response{200, "application/json", PageProtocol::envelope(json(options_.helpURL))};
    }
    if (path == "/api/host/open-url") {
        if (req.method != "POST") return refuse(405, "不支持该请求方法");
        // With exceptions off, text that is not JSON gives a discarded value, which fails the
        // is_object() test like any other wrong type.
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("url") || !body["url"].is_string()) {
            return refuse(400, "请求内容应为 {\"url\": 文本}");
        }
        // A URL that could not be opened is answered like a failed operation: status 200 with the
        // error in the envelope.
        auto opened = host_.openURL(body["url"].get<std::string>());
        return Response{200, "application/json",
                        PageProtocol::envelope(opened ? Result<json>(json()) : opened.error())};
    }
    // With testEndpoints off, the test paths drop through to the same 404 as an unknown path.
    if (options_.testEndpoints && path == "/api/test/opened-urls") {
        if (req.method != "GET") return refuse(405, "不支持该请求方法");
        return Response{200, "application/json", PageProtocol::envelope(json(host_.openedURLs()))};
    }
    if (options_.testEndpoints && (path == "/api/test/dialogs" || path == "/api/test/emit")) {
        if (req.method != "POST") return refuse(405, "不支持该请求方法");
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded()) return refuse(400, "请求内容不是 JSON");
        if (path == "/api/test/dialogs") {
            auto queued = host_.queueDialogAnswers(body);
            if (!queued) return refuse(400, queued.error().message());
            return Response{200, "application/json", PageProtocol::envelope(json{{"queued", *queued}})};
        }
        if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
            return refuse(400, "请求内容应为 {\"name\": 文本, \"payload\": 任意值}");
        }
        // A missing payload is sent on as null.
        host_.emit(body["name"].get<std::string>(), body.value("payload", json()));
        return Response{200, "application/json", PageProtocol::envelope(json())};
    }
    return refuse(404, "请求的接口不存在");
}

LoopbackServer::Response LoopbackServer::callOperation(std::string_view operation, const HTTPRequest& req) {
    // Shared because std::function needs a callable it can copy, and a promise can only be moved.
    auto answered = std::make_shared<std::promise<PageReply>>();
    auto reply = answered->get_future();
    // Passes views of the request, which stay valid because this thread waits for the reply below.
    protocol_.call(operation, req.body, [answered](PageReply r) { answered->set_value(std::move(r)); });
    // Relies on the protocol replying exactly once: without a reply this would wait forever, and a
    // second one would make set_value throw.
    PageReply r = reply.get();
    return Response{httpStatus(r.outcome), "application/json", std::move(r.envelope)};
}

void LoopbackServer::streamEvents(int fd) {
    // Subscribed before pageReady(), so that events which the page-ready hook emits have a
    // subscriber to go to.
    auto subscriber = host_.subscribe();
    if (!subscriber) {
        writeResponse(fd, 503, "application/json", PageProtocol::envelope(subscriber.error()), false);
        return;
    }
    // Carries no Content-Length; closing the connection marks the end of the stream.
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    // A line that starts with a colon is a comment in an event stream, so the page gets no event
    // from it.
    if (sendAll(fd, head) && sendAll(fd, ": connected\n\n")) {
        // The page opens its event stream once its listeners are registered:
        // that is the page-ready signal.
        protocol_.pageReady();
        const int keepAlive = static_cast<int>(options_.eventKeepAlive.count());
        for (;;) {
            // The client sends nothing after its request: anything on its
            // side, its close first of all, ends the stream at once.
            pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {host_.wakeFD(*subscriber), POLLIN, 0}};
            // The timeout starts anew after each wake, so a keep-alive goes out only after a full
            // interval without events.
            const int ready = ::poll(fds, 2, keepAlive);
            if (ready < 0 && errno == EINTR) continue;
            // The shutdown in closeConnections() shows up on this socket as well, which is how a
            // quiet stream ends when the server stops.
            if (ready < 0 || fds[0].revents != 0) break;
            if (ready == 0) {
                if (!sendAll(fd, ": keep-alive\n\n")) break;
                continue;
            }
            auto text = host_.takeEvents(*subscriber);
            // An empty text is a wake with nothing to send, and the stream goes on; no text at all
            // ends it.
            if (!text || (!text->empty() && !sendAll(fd, *text))) break;
        }
    }
    // Reached from each break and after a failed first write, so the subscription is given back in
    // those cases too.
    host_.unsubscribe(*subscriber);
}

}  // namespace veltra::web
