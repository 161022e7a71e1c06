#include "remote/ssh_connection.hpp"

#include <utility>

namespace veltra::remote {

SSHConnection::SSHConnection(LIBSSH2_SESSION* session, int socket, KeepaliveLimits keepalive)
    : loop_(IoLoop::start(session, socket, keepalive)), slots_(std::make_shared<ChannelSlots>()) {}

SSHConnection::~SSHConnection() { close(); }

Result<std::unique_ptr<Session>> SSHConnection::openSession(const Deadline& deadline) {
    return Session::open(loop_, slots_, deadline);
}

Result<std::unique_ptr<SFTPClient>> SSHConnection::openSFTP(const Deadline& deadline,
                                                            std::chrono::milliseconds requestLimit) {
    return SFTPClient::open(loop_, slots_, deadline, requestLimit);
}

void SSHConnection::close() {
    slots_->close();
    loop_->close();
}

std::optional<Error> SSHConnection::lost() const { return loop_->lost(); }

void SSHConnection::onLost(std::function<void(const Error&)> handler) { loop_->onLost(std::move(handler)); }

}  // namespace veltra::remote
