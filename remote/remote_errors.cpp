#include "remote/remote_errors.hpp"

#include <string>

namespace veltra::remote {

Error closedError() { return Error("连接已断开", ErrorKind::ConnectionClosed); }

Error ioTimeoutError() { return Error("i/o timeout", ErrorKind::Timeout); }

Error commandTimeoutError(std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
    return Error("远端命令执行超过 " + std::to_string(seconds) + " 秒，请检查集群状态", ErrorKind::Timeout);
}

Error friendlyRemoteError(const Error& error, std::chrono::milliseconds limit) {
    if (error.is(ErrorKind::Timeout)) return commandTimeoutError(limit);
    return error;
}

}  // namespace veltra::remote
