// The loopback server on a real socket: connections that send no whole
// request in time, and event streams whose client has gone, give their slots
// back.
#include "hosts/web/loopback_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/app.hpp"
#include "hosts/worker_pool.hpp"

namespace veltra::web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kToken(64, 'a');

class LoopbackServerTest : public ::testing::Test {
protected:
    void start(const ServerOptions& options) {
        server_ = std::make_unique<LoopbackServer>(protocol_, host_, options);
        auto listening = server_->listen();
        ASSERT_TRUE(listening.ok()) << listening.error().message();
        port_ = *listening;
        runner_ = std::thread([this] { server_->run(); });
    }
    void TearDown() override {
        if (!server_) return;
        server_->requestStop();
        runner_.join();
        host_.close();
        pool_.stop();
        server_->closeConnections();
    }

    int connectToServer() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }
    std::string head(const std::string& requestLine, std::size_t contentLength) {
        return requestLine + "\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nAuthorization: Bearer " + kToken +
               "\r\nContent-Length: " + std::to_string(contentLength) + "\r\n\r\n";
    }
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

    // Reads one answer: its head and the body its Content-Length announces.
    static std::string readAnswer(int fd) {
        std::string got;
        char buf[4096];
        for (;;) {
            const auto end = got.find("\r\n\r\n");
            if (end != std::string::npos) {
                const auto at = got.find("Content-Length: ");
                const std::size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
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
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) != 1) return false;
            if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
        }
        return false;
    }

    App app_;
    WorkerPool pool_{2};
    PageProtocol protocol_{app_, pool_};
    WebHost host_{{}, [] {}};
    std::unique_ptr<LoopbackServer> server_;
    std::thread runner_;
    int port_ = 0;
};

TEST_F(LoopbackServerTest, ConnectionsWithoutAWholeRequestInTimeAreClosedAndFreeTheirSlots) {
    start({.token = kToken, .maxConnections = 5, .requestTimeout = 300ms});
    struct Case {
        const char* what;
        std::string sent;
        bool trickle;  // keeps sending one byte of it every 50 ms
    };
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
            tricklers.emplace_back([fd, text = c.sent, &closing] {
                for (char ch : text) {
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
    for (auto& t : tricklers) t.join();
    for (int fd : fds) ::close(fd);
    std::string answer;
    const auto until = Clock::now() + 2s;
    while (answer.empty() && Clock::now() < until) answer = callOnNewConnection();
    EXPECT_NE(answer.find("{\"ok\":true,\"result\":[]}"), std::string::npos) << answer;
}

TEST_F(LoopbackServerTest, AnEventStreamWhoseClientWentGivesItsSlotBackAtOnce) {
    start({.token = kToken, .maxConnections = 1});
    const int stream = connectToServer();
    const std::string request = head("GET /api/events HTTP/1.1", 0);
    ::send(stream, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    while (got.find(": connected\n\n") == std::string::npos) {
        pollfd p{stream, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << got;
        const ssize_t n = ::recv(stream, buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << got;
        got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream", 0), 0u) << got;
    ::close(stream);

    // The only slot is free long before the next keep-alive would be written.
    std::string answer;
    const auto until = Clock::now() + 1s;
    while (answer.empty() && Clock::now() < until) {
        answer = callOnNewConnection();
        if (answer.empty()) std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(answer.find("{\"ok\":true,\"result\":[]}"), std::string::npos) << answer;
}

}  // namespace
}  // namespace veltra::web
