#include "remote/ssh_connection.hpp"

#include <utility>

#include "remote/tunnel.hpp"

namespace veltra::remote {

SSHConnection::SSHConnection(LIBSSH2_SESSION* session, int socket, KeepaliveLimits keepalive,
                             std::unique_ptr<Tunnel> under, const std::string& hop)
    : under_(std::move(under)),
      keepalive_(keepalive),
      loop_(IoLoop::start(session, socket, keepalive, LossNames{hop, [this] { return lossBelow(); }})),
      slots_(std::make_shared<ChannelSlots>()) {}

SSHConnection::~SSHConnection() { close(); }

Result<std::unique_ptr<Session>> SSHConnection::openSession(const Deadline& deadline) {
    return Session::open(loop_, slots_, deadline);
}

Result<std::unique_ptr<SFTPClient>> SSHConnection::openSFTP(const Deadline& deadline,
                                                            std::chrono::milliseconds requestLimit) {
    return SFTPClient::open(loop_, slots_, deadline, requestLimit);
}

Result<std::unique_ptr<SFTPClient>> SSHConnection::openSpareSFTP(int spare, const Deadline& deadline,
                                                                 std::chrono::milliseconds requestLimit) {
    return SFTPClient::open(loop_, slots_, deadline, requestLimit, spare);
}

Result<std::unique_ptr<Session>> SSHConnection::openDirectTCPIP(const std::string& host, int port,
                                                                const Deadline& deadline) {
    return Session::openDirectTCPIP(loop_, slots_, host, port, deadline);
}

void SSHConnection::close() {
    slots_->close();
    loop_->close();
    if (under_) under_->close();
}

std::optional<Error> SSHConnection::lost() const {
    if (auto own = loop_->lost()) return own;
    // A hop that failed is cutting this connection's stream.
    return under_ ? under_->lost() : std::nullopt;
}

std::optional<Error> SSHConnection::lossBelow() const {
    if (!under_) return std::nullopt;
    // A hop that failed cut this connection's stream.
    if (auto hop = under_->lost()) return hop;
    // A frozen hop and every connection through it fall silent together, and
    // any of them may reach the silence limit first. A hop that still works
    // answers its own keepalives every interval, whatever the connections
    // through it do: one silent for half the limit is the one that stopped.
    return under_->firstSilent(keepalive_.silence / 2);
}

void SSHConnection::onLost(std::function<void(const Error&)> handler) { loop_->onLost(std::move(handler)); }

std::optional<Error> SSHConnection::firstSilent(std::chrono::milliseconds longer) const {
    if (under_) {
        if (auto below = under_->firstSilent(longer)) return below;
    }
    return loop_->silentFor(longer);
}

}  // namespace veltra::remote
