// The errors of the remote layer that callers recognise by kind or text.
#pragma once

#include <chrono>

#include "common/error.hpp"

namespace veltra::remote {

// A remote command's product limit.
inline constexpr std::chrono::milliseconds kCommandTimeout{45'000};

// "连接已断开": the connection has been closed by the client.
Error closedError();

// A network wait that ran past its deadline (ErrorKind::Timeout).
Error ioTimeoutError();

// "远端命令执行超过 %d 秒，请检查集群状态" with the limit in whole seconds.
Error commandTimeoutError(std::chrono::milliseconds limit);

// A time-out (the error or one it wraps) becomes the command time-out message;
// anything else is returned unchanged.
Error friendlyRemoteError(const Error& error, std::chrono::milliseconds limit = kCommandTimeout);

}  // namespace veltra::remote
