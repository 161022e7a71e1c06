// recv() and send() as libssh2's socket callbacks want them: the byte count,
// or minus errno. An interrupted call is repeated, EWOULDBLOCK is -EAGAIN,
// and a send never raises SIGPIPE.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace veltra::remote {

ssize_t socketRecv(int fd, void* buffer, std::size_t length, int flags);
ssize_t socketSend(int fd, const void* buffer, std::size_t length, int flags);

}  // namespace veltra::remote
