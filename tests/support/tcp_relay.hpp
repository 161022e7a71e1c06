// A TCP relay on 127.0.0.1 in front of a server, for links that misbehave:
// every connection to port() is passed on to the target port. While frozen
// the relay neither reads nor writes, as a stalled link would (what is sent
// then waits in the kernel's buffers, then stops being taken). With a delay,
// every piece of data is passed on that long after it arrived, each way, at
// full rate (a delay line, not a throttle).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace veltra::testing {

// Runs one background thread that polls a listener, an eventfd and the sockets of its links, and
// carries bytes between client and server through a timed queue for each direction. An accepted
// connection becomes a Link of two Flows: readInto() stamps what it receives with a due time, and
// writeFrom() sends it once that time has come, then passes on the end of the stream. The test's
// thread steers this through atomics and wakes the poll by writing to the eventfd. The links
// belong to the relay thread until the destructor has joined it.
class TcpRelay {
public:
    explicit TcpRelay(int targetPort, std::chrono::milliseconds delay = std::chrono::milliseconds(0))
        : target_(targetPort), delay_(delay) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Port 0 lets the kernel pick a free port, which getsockname() then reads back for port().
        sockaddr_in addr = loopback(0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // Started last, because run() uses both descriptors from its first pass.
        thread_ = std::thread([this] { run(); });
    }
    ~TcpRelay() {
        // The flag must be set before the nudge, so that the woken thread sees it; only after the
        // join may this thread touch links_ and close the descriptors.
        stop_ = true;
        nudge();
        thread_.join();
        for (Link& l : links_) l.close();
        ::close(listener_);
        ::close(wake_);
    }
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    // Returns without waiting for the relay thread, so a pass already past its check of frozen_
    // may still move some data.
    void freeze() {
        frozen_ = true;
        nudge();
    }
    void thaw() {
        frozen_ = false;
        nudge();
    }
    // Connections accepted from now on go to another port (another server).
    void retarget(int targetPort) { target_ = targetPort; }

private:
    using Clock = std::chrono::steady_clock;
    // Per direction. Reading pauses at this amount, which pushes back on the sender; with a delay
    // it also bounds the rate, for example 8 MiB held for 100 ms gives about 80 MiB/s.
    static constexpr std::size_t kQueueLimit = 8 * 1024 * 1024;

    struct Piece {
        Clock::time_point due;
        std::string bytes;
        // Bytes of this piece already taken by the socket; a partial send resumes from here.
        std::size_t sent = 0;
    };
    // One direction of a connection.
    struct Flow {
        int from = -1;
        int to = -1;
        std::deque<Piece> queue;
        // Unsent bytes over all pieces, kept in step by readInto() and writeFrom().
        std::size_t queued = 0;
        bool ended = false;  // `from` has ended; `to` is shut down once the queue is empty
        // Nothing more will be sent this way: the end was passed on, or sending failed.
        bool done = false;
    };
    struct Link {
        Flow up;    // client to server
        Flow down;  // server to client
        // The two flows share the same two descriptors, so closing those of `up` closes the whole
        // link. There is no destructor doing this, which lets a Link be moved into the list
        // without closing its sockets.
        void close() {
            if (up.from >= 0) ::close(up.from);
            if (up.to >= 0) ::close(up.to);
            up.from = up.to = down.from = down.to = -1;
        }
    };

    static sockaddr_in loopback(int port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }

    // The eventfd keeps its count until it is read, so a nudge sent just before the poll starts
    // still wakes it.
    void nudge() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }

    void accept() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Read when the relay accepts, not when the client connects: a connection left waiting
        // during a freeze goes to whatever target is set after the thaw.
        sockaddr_in addr = loopback(target_);
        // Connects while the socket is still blocking, so the result is known at once; a refused
        // target shows to the client as a connection that closes.
        if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(server);
            ::close(client);
            return;
        }
        ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
        const int on = 1;
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Link link;
        link.up.from = client;
        link.up.to = server;
        link.down.from = server;
        link.down.to = client;
        links_.push_back(std::move(link));
        // Counts only links whose server side connected. The kernel completes the client's
        // connect() earlier, so the count can lag behind it.
        ++accepted_;
    }

    void readInto(Flow& f) {
        char buffer[64 * 1024];
        const ssize_t n = ::recv(f.from, buffer, sizeof buffer, 0);
        if (n > 0) {
            // The delay is the same for every piece, so due times never decrease along the queue
            // and checking its front is enough.
            f.queue.push_back(Piece{Clock::now() + delay_, std::string(buffer, static_cast<std::size_t>(n))});
            f.queued += static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // A receive error such as a reset counts as an end too: what is queued still goes out,
            // followed by an orderly shutdown.
            f.ended = true;
        }
    }

    void writeFrom(Flow& f) {
        if (f.done) return;
        while (!f.queue.empty() && f.queue.front().due <= Clock::now()) {
            Piece& p = f.queue.front();
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
            // would kill the test process.
            const ssize_t n = ::send(f.to, p.bytes.data() + p.sent, p.bytes.size() - p.sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EINTR) f.done = true;
                return;
            }
            p.sent += static_cast<std::size_t>(n);
            f.queued -= static_cast<std::size_t>(n);
            // A short send means the socket's buffer is full. If 20000 of 65536 bytes went out,
            // the piece stays in front with sent = 20000 until the next writable event.
            if (p.sent < p.bytes.size()) return;
            f.queue.pop_front();
        }
        // Shuts down only the sending side, so the opposite direction can go on carrying data
        // after a half-close.
        if (f.ended && f.queue.empty() && !f.done) {
            ::shutdown(f.to, SHUT_WR);
            f.done = true;
        }
    }

    void run() {
        struct Watch {
            Flow* flow;
            bool reading;
        };
        while (!stop_) {
            std::vector<pollfd> fds{{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
            std::vector<Watch> watches;
            // The longest sleep when no piece is due sooner.
            auto wakeAt = Clock::now() + std::chrono::milliseconds(100);
            const bool frozen = frozen_;
            for (Link& l : links_) {
                for (Flow* f : {&l.up, &l.down}) {
                    if (frozen || f->done) continue;
                    if (f->ended && f->queue.empty()) {
                        writeFrom(*f);  // passes the end on
                        continue;
                    }
                    // An ended flow is no longer polled for reading, as a socket at its end is
                    // always readable and would keep the loop spinning.
                    if (!f->ended && f->queued < kQueueLimit) {
                        fds.push_back({f->from, POLLIN, 0});
                        watches.push_back({f, true});
                    }
                    if (!f->queue.empty()) {
                        // POLLOUT is asked for only when a piece is due; an idle socket is nearly
                        // always writable and would end each poll at once.
                        if (f->queue.front().due <= Clock::now()) {
                            fds.push_back({f->to, POLLOUT, 0});
                            watches.push_back({f, false});
                        } else {
                            wakeAt = std::min(wakeAt, f->queue.front().due);
                        }
                    }
                }
            }
            // Rounded up, since a piece due in 0.4 ms would otherwise give a timeout of 0 and a
            // busy loop until then.
            const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - Clock::now()).count();
            ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(timeout, 0)));
            if ((fds[0].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
            }
            // Read again because a freeze may have come during the poll; the events are dropped
            // and the next poll after a thaw reports them anew.
            if (frozen_) continue;
            if ((fds[1].revents & POLLIN) != 0) accept();
            for (std::size_t i = 0; i < watches.size(); ++i) {
                // watches[i] belongs to fds[i + 2], after the eventfd and the listener. Hang-ups
                // and errors count as events too, so that recv() or send() meets them. The Flow
                // pointers stay valid because a list does not move its elements when accept() adds
                // one, and links are erased only further down.
                if (fds[i + 2].revents == 0) continue;
                Flow& f = *watches[i].flow;
                if (watches[i].reading) {
                    readInto(f);
                } else {
                    writeFrom(f);
                }
            }
            for (Link& l : links_) {
                for (Flow* f : {&l.up, &l.down}) writeFrom(*f);  // pieces that came due
            }
            for (auto it = links_.begin(); it != links_.end();) {
                if (it->up.done && it->down.done) {
                    it->close();
                    it = links_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    std::atomic<int> target_;
    const std::chrono::milliseconds delay_;
    int listener_ = -1;
    int wake_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> frozen_{false};
    std::atomic<int> accepted_{0};
    std::list<Link> links_;  // relay thread only
    std::thread thread_;
};

}  // namespace veltra::testing
