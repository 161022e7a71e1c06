/*
 * Gives one session and socket an I/O loop and a set of channel slots, which everything opened
 * here shares.
 */
#include "remote/ssh_client.hpp"

namespace veltra::remote {

SshClient::SshClient(LIBSSH2_SESSION* session, int socket)
    : loop_(IoLoop::start(session, socket)), slots_(std::make_shared<ChannelSlots>()) {}

SshClient::~SshClient() { close(); }

Result<std::unique_ptr<Session>> SshClient::openSession(const Deadline& deadline) {
    return Session::open(loop_, slots_, deadline);
}

Result<std::unique_ptr<SftpClient>> SshClient::openSftp(const Deadline& deadline) {
    return SftpClient::open(loop_, slots_, deadline);
}

void SshClient::close() {
    // The destructor repeats an explicit close(), so both calls must bear repeating.
    slots_->close();
    loop_->close();
}

}  // namespace veltra::remote
