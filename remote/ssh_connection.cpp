#include "remote/ssh_connection.hpp"

namespace veltra::remote {

SSHConnection::SSHConnection(LIBSSH2_SESSION* session, int socket)
    : loop_(IoLoop::start(session, socket)), slots_(std::make_shared<ChannelSlots>()) {}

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

}  // namespace veltra::remote
