// The errors of the remote layer, worded for the person reading them. No
// text of libssh2, the SFTP server or the operating system reaches the page:
// their codes are turned into these sentences. Callers recognise the errors
// by their kind.
#pragma once

#include <chrono>
#include <string>

#include "common/error.hpp"

namespace veltra::remote {

// A remote command's product limit; also the limit of each SFTP request.
inline constexpr std::chrono::milliseconds kCommandTimeout{45'000};

// "连接已断开": the connection has been closed by the client.
Error closedError();

// A network wait that ran past its deadline (ErrorKind::Timeout).
Error ioTimeoutError();

// "远端命令执行超过 %d 秒，请检查集群状态" with the limit in whole seconds.
Error commandTimeoutError(std::chrono::milliseconds limit);

// An SFTP request that got no answer within its limit (ErrorKind::Timeout).
Error sftpTimeoutError(std::chrono::milliseconds limit);

// A time-out (the error or one it wraps) becomes the command time-out message;
// anything else is returned unchanged.
Error friendlyRemoteError(const Error& error, std::chrono::milliseconds limit = kCommandTimeout);

// What a libssh2 error code means, in a few words.
std::string libssh2ErrorText(int code);

// What a socket's errno means, in a few words (0: the peer closed the connection).
std::string socketErrorText(int errnum);

// Whole seconds of a limit, rounded up, for messages.
long long wholeSeconds(std::chrono::milliseconds limit);

}  // namespace veltra::remote
