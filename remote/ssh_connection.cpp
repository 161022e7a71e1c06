#include "remote/ssh_connection.hpp"

#include <utility>

#include "remote/tunnel.hpp"

namespace veltra::remote {

SSHConnection::SSHConnection(LIBSSH2_SESSION* session, int socket, KeepaliveLimits keepalive,
                             std::unique_ptr<Tunnel> under)
    : loop_(IoLoop::start(session, socket, keepalive)),
      slots_(std::make_shared<ChannelSlots>()),
      under_(std::move(under)) {}

SSHConnection::~SSHConnection() { close(); }

Result<std::unique_ptr<Session>> SSHConnection::openSession(const Deadline& deadline) {
    return Session::open(loop_, slots_, deadline);
}

Result<std::unique_ptr<SFTPClient>> SSHConnection::openSFTP(const Deadline& deadline,
                                                            std::chrono::milliseconds requestLimit) {
    return SFTPClient::open(loop_, slots_, deadline, requestLimit);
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
    // A hop that failed cut this connection's stream: its reason tells more.
    if (under_) {
        if (auto hop = under_->lost()) return hop;
    }
    return loop_->lost();
}

void SSHConnection::onLost(std::function<void(const Error&)> handler) { loop_->onLost(std::move(handler)); }

}  // namespace veltra::remote
