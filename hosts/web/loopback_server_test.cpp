// The loopback server on a real socket: connections that send no whole
// request in time, and event streams whose client has gone, give their slots
// back.
#include "hosts/web/loopback_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "hosts/worker_pool.hpp"

namespace veltra::web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kToken(64, 'a');

// Runs a real server on its own thread with plain sockets as the clients. The members follow the
// order in which they depend on each other: the server holds references to protocol_ and host_,
// and protocol_ is built from app_ and pool_. Destruction runs in reverse, so the server goes
// before what it refers to.
class LoopbackServerTest : public ::testing::Test {
protected:
    void start(const ServerOptions& options) {
        server_ = std::make_unique<LoopbackServer>(protocol_, host_, options);
        // Listening comes before the thread starts, so port_ is set by the time a test connects,
        // and connections made before run accepts them wait in the kernel's queue.
        auto listening = server_->listen();
        ASSERT_TRUE(listening.ok()) << listening.error().message();
        port_ = *listening;
        runner_ = std::thread([this] { server_->run(); });
    }
    // Takes the same order as main: run has to return before the rest is closed, so that no new
    // connection is accepted while closeConnections waits for the existing threads. server_ is
    // null when a test never called start.
    void TearDown() override {
        if (!server_) return;
        server_->requestStop();
        runner_.join();
        host_.close();
        pool_.stop();
        server_->closeConnections();
    }

    // The caller owns the returned descriptor and closes it. The check is an EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    int connectToServer() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }
    // contentLength is only announced, not compared with what follows, so a test can promise 10
    // bytes and send 2.
    std::string head(const std::string& requestLine, std::size_t contentLength) {
        return requestLine + "\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nAuthorization: Bearer " + kToken +
               "\r\nContent-Length: " + std::to_string(contentLength) + "\r\n\r\n";
    }
    // The body "[]" is the empty argument array, hence the announced length of 2.
    std::string callRequest() { return head("POST /api/call/ListClusters HTTP/1.1", 2) + "[]"; }

    // One call on a new connection: the whole answer, or "" when the server
    // closed the connection without one.
    std::string callOnNewConnection() {
        const int fd = connectToServer();
        const std::string request = callRequest();
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string answer = readAnswer(fd);
        ::close(fd);
        return answer;
    }

    // Calls until a free slot serves the call (none is free: no answer, or
    // 503 when busy) or `bound` has passed; the last answer.
    std::string callUntilServed(std::chrono::milliseconds bound) {
        std::string answer;
        const auto until = Clock::now() + bound;
        while (Clock::now() < until) {
            // Each try opens a fresh connection, so a refused or dropped one does not affect the
            // next.
            answer = callOnNewConnection();
            if (!answer.empty() && !answer.starts_with("HTTP/1.1 503")) break;
            std::this_thread::sleep_for(20ms);
        }
        return answer;
    }

    // Reads one answer: its head and the body its Content-Length announces.
    static std::string readAnswer(int fd) {
        // Returns early with whatever has arrived when 2 s pass without data, or on end of stream
        // or an error, so callers must expect an empty or cut-off answer.
        std::string got;
        char buf[4096];
        for (;;) {
            const auto end = got.find("\r\n\r\n");
            if (end != std::string::npos) {
                const auto at = got.find("Content-Length: ");
                // 16 is the length of "Content-Length: "; stoul stops at the carriage return after
                // the digits. Without the header the body counts as empty.
                const std::size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
                // The 4 is the blank line's "\r\n\r\n". With the head's end found at 100 and a
                // length of 25, the answer is whole at 129 bytes.
                if (got.size() >= end + 4 + length) return got;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) != 1) return got;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return got;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Whether the server closes the connection within `bound`; what it sends first is read and dropped.
    static bool closedByServerWithin(int fd, std::chrono::milliseconds bound) {
        const auto until = Clock::now() + bound;
        char buf[4096];
        while (Clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            // Recomputed on each round, so data that keeps arriving cannot stretch the bound. The
            // clamp to 0 below matters because the time may run out after the loop's check, and
            // poll takes a negative timeout as waiting forever.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) != 1) return false;
            // 0 is an orderly close and -1 an error such as a reset; both count as closed.
            if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
        }
        return false;
    }

    App app_;
    WorkerPool pool_{2};
    PageProtocol protocol_{app_, pool_};
    // main passes a callback that stops the server; here it does nothing, since TearDown does the
    // stopping.
    WebHost host_{{}, [] {}};
    std::unique_ptr<LoopbackServer> server_;
    std::thread runner_;
    int port_ = 0;
};

TEST_F(LoopbackServerTest, ConnectionsWithoutAWholeRequestInTimeAreClosedAndFreeTheirSlots) {
    // As many slots as cases, so the call at the end can only be served once a slot has come back.
    start({.token = kToken, .maxConnections = 5, .requestTimeout = 300ms});
    struct Case {
        const char* what;
        std::string sent;
        bool trickle;  // keeps sending one byte of it every 50 ms
    };
    // The trickled head has over 160 bytes, which at 50 ms each take more than 8 s. It never
    // pauses for 300 ms, so it is closed in time only if the limit covers the whole request and
    // not the gap between bytes.
    const std::vector<Case> cases = {
        {"nothing sent", "", false},
        {"half a head", "POST /api/call/ListClusters HTTP/1.1\r\nHost: 127.0.0.1", false},
        {"a head without its body", head("POST /api/call/ListClusters HTTP/1.1", 10) + "[]", false},
        {"a head sent one byte at a time", head("POST /api/call/ListClusters HTTP/1.1", 2), true},
        {"a kept-alive connection after its answer", callRequest(), false},
    };
    std::vector<int> fds;
    std::atomic<bool> closing{false};
    std::vector<std::thread> tricklers;
    for (const Case& c : cases) {
        const int fd = connectToServer();
        fds.push_back(fd);
        if (c.trickle) {
            // The text is copied, but closing is captured by reference, so the threads must be
            // joined before it goes out of scope.
            tricklers.emplace_back([fd, text = c.sent, &closing] {
                for (char ch : text) {
                    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
                    // SIGPIPE that would end the test process; the error ends the thread.
                    if (closing || ::send(fd, &ch, 1, MSG_NOSIGNAL) != 1) return;
                    std::this_thread::sleep_for(50ms);
                }
            });
        } else if (!c.sent.empty()) {
            ::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
        }
    }
    // All five slots are taken; once the time is up each connection is
    // closed (the kept-alive one after its answer) and a new caller gets in.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(closedByServerWithin(fds[i], 3s)) << cases[i].what;
    }
    closing = true;
    // Joined before the descriptors are closed: a freed number could be reused by the next
    // connection, and a trickler would then write into it.
    for (auto& t : tricklers) t.join();
    for (int fd : fds) ::close(fd);
    const std::string answer = callUntilServed(2s);
    EXPECT_NE(answer.find("{\"ok\":true,\"result\":[]}"), std::string::npos) << answer;
}

TEST_F(LoopbackServerTest, AnEventStreamWhoseClientWentGivesItsSlotBackAtOnce) {
    // eventKeepAlive stays at its default of 15 s, so a slot freed within the 1 s bound below
    // cannot be due to a failed keep-alive write.
    start({.token = kToken, .maxConnections = 1});
    const int stream = connectToServer();
    const std::string request = head("GET /api/events HTTP/1.1", 0);
    ::send(stream, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    // Waits for the stream's first comment line, which shows that the server is streaming and
    // holds the slot before the client goes away.
    while (got.find(": connected\n\n") == std::string::npos) {
        pollfd p{stream, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << got;
        const ssize_t n = ::recv(stream, buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << got;
        got.append(buf, static_cast<std::size_t>(n));
    }
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream", 0), 0u) << got;
    ::close(stream);

    // The only slot is free long before the next keep-alive would be written.
    const std::string answer = callUntilServed(1s);
    EXPECT_NE(answer.find("{\"ok\":true,\"result\":[]}"), std::string::npos) << answer;
}

std::optional<Asset> pageOnly(std::string_view path) {
    if (path != "/") return std::nullopt;
    return Asset{"<!doctype html><title>page</title>", "text/html; charset=utf-8"};
}

// Without a line break find gives npos and the whole answer is returned, so an empty answer yields
// an empty status.
std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// A thousand calls at once against sixteen slots: each connection gets an
// answer, the call's own or a refusal for being busy, and the server serves
// normally afterwards.
TEST_F(LoopbackServerTest, ABurstBeyondItsSlotsIsAnsweredOrRefusedAndNoneIsLost) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    // Raises the soft limit towards 4096 as far as the hard limit allows and never lowers it: soft
    // 1024 with hard 2048 gives 2048.
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    // The 1000 client sockets and the server's ends of the connections share this process's
    // descriptors.
    ASSERT_GE(files.rlim_cur, 1100u) << "too few file descriptors for the burst";

    start({.token = kToken, .maxConnections = 16});
    const std::string request = callRequest();
    std::vector<int> fds;
    // Every request is sent before the first answer is read, which keeps the pressure on the
    // slots.
    for (int i = 0; i < 1000; ++i) {
        const int fd = connectToServer();
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    int answered = 0;
    int busy = 0;
    std::vector<std::string> other;
    for (int fd : fds) {
        const std::string answer = readAnswer(fd);
        ::close(fd);
        if (statusLine(answer) == "HTTP/1.1 200 OK" && answer.ends_with("{\"ok\":true,\"result\":[]}")) {
            ++answered;
        } else if (statusLine(answer) == "HTTP/1.1 503 Service Unavailable" &&
                   answer.ends_with("{\"error\":\"服务繁忙，请稍后重试\",\"ok\":false}")) {
            ++busy;
        } else {
            // Also takes empty and cut-off answers, which is how a lost connection shows up.
            other.push_back(answer);
        }
    }
    EXPECT_TRUE(other.empty()) << other.size() << " lost, e.g. \"" << (other.empty() ? "" : other.front()) << "\"";
    EXPECT_GT(answered, 0);
    EXPECT_EQ(answered + busy, 1000);
    EXPECT_NE(callUntilServed(2s).find("{\"ok\":true,\"result\":[]}"), std::string::npos);
}

// Requests beyond the limits are refused with their status, the connection is
// closed, and the next caller is served.
TEST_F(LoopbackServerTest, RequestsOverTheLimitsAreRefusedAndTheServerGoesOn) {
    // The 1024-byte head limit still leaves room for the normal calls that check the server after
    // each case.
    start({.token = kToken, .maxHeadBytes = 1024, .maxBodyBytes = 64 * 1024});
    const std::string body = "[\"" + std::string(4 << 20, 'x') + "\"]";
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    // The second case announces 1 TiB and sends no body, so the refusal must rest on the announced
    // length alone. The last one carries no token, yet 400 is expected: the malformed length is
    // refused first.
    const std::vector<Case> cases = {
        {"a body over the limit", head("POST /api/call/ListFiles HTTP/1.1", body.size()) + body,
         "HTTP/1.1 413 Content Too Large"},
        {"a body announced over the limit", head("POST /api/call/ListFiles HTTP/1.1", 1ULL << 40),
         "HTTP/1.1 413 Content Too Large"},
        {"a head over the limit", "GET / HTTP/1.1\r\nX-Filler: " + std::string(8 << 10, 'h') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a length that is no number",
         "POST /api/call/ListClusters HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
             "\r\nContent-Length: -2\r\n\r\n[]",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const Case& c : cases) {
        const int fd = connectToServer();
        // The 4 MiB body may not fit the socket buffers, so send can block; a thread of its own
        // lets the answer be read meanwhile.
        std::thread sender([fd, &c] { ::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL); });
        const std::string answer = readAnswer(fd);
        EXPECT_EQ(statusLine(answer), c.status) << c.what;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what;
        // 7 s leaves room for the default requestTimeout of 5 s.
        EXPECT_TRUE(closedByServerWithin(fd, 7s)) << c.what;
        ::shutdown(fd, SHUT_RDWR);
        // The shutdown above makes a send that is still blocked fail, so this join returns.
        sender.join();
        ::close(fd);
        EXPECT_NE(callUntilServed(2s).find("{\"ok\":true,\"result\":[]}"), std::string::npos) << c.what;
    }
}

// Clients that send one byte a second hold slots only until the whole-request
// limit; meanwhile the page is served to a normal client.
TEST_F(LoopbackServerTest, ClientsSendingOneByteASecondAreClosedWhileThePageIsServed) {
    // Five slow clients leave one slot for the page. The three page requests are spaced 300 ms
    // apart, about 0.9 s in all, so they normally fall within the 2.5 s in which the slow clients
    // still hold theirs.
    start({.token = kToken, .findAsset = pageOnly, .maxConnections = 6, .requestTimeout = 2500ms});
    std::atomic<bool> closing{false};
    std::vector<int> slow;
    std::vector<std::thread> tricklers;
    for (int i = 0; i < 5; ++i) {
        const int fd = connectToServer();
        slow.push_back(fd);
        tricklers.emplace_back([fd, text = callRequest(), &closing] {
            for (char ch : text) {
                if (closing || ::send(fd, &ch, 1, MSG_NOSIGNAL) != 1) return;
                // The second is slept in steps of 100 ms, so that the threads end soon after
                // closing is set.
                for (int t = 0; t < 10 && !closing; ++t) std::this_thread::sleep_for(100ms);
            }
        });
    }
    // Carries no token, since the page needs none, and asks for a close so that the single spare
    // slot is free for the next round.
    const std::string page =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < 3; ++i) {
        const int fd = connectToServer();
        ::send(fd, page.data(), page.size(), MSG_NOSIGNAL);
        const std::string answer = readAnswer(fd);
        ::close(fd);
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK") << answer;
        EXPECT_TRUE(answer.ends_with("<title>page</title>")) << answer;
        std::this_thread::sleep_for(300ms);
    }
    for (int fd : slow) EXPECT_TRUE(closedByServerWithin(fd, 5s));
    closing = true;
    for (auto& t : tricklers) t.join();
    for (int fd : slow) ::close(fd);
    // All six slots are free again.
    std::vector<int> fds;
    // All six are opened before any is closed, so a slot that was not given back would show as an
    // answer other than 200.
    for (int i = 0; i < 6; ++i) fds.push_back(connectToServer());
    const std::string request = callRequest();
    for (int fd : fds) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    for (int fd : fds) {
        EXPECT_EQ(statusLine(readAnswer(fd)), "HTTP/1.1 200 OK");
        ::close(fd);
    }
}

}  // namespace
}  // namespace veltra::web
