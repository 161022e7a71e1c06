/*
 * Builds the remote layer's errors and puts libssh2 and socket codes into words. The functions
 * that return an Error also set the kind callers test for, while the two text functions give a
 * bare string without one. Limits appear in the messages as whole seconds.
 */
#include "remote/remote_errors.hpp"

#include <libssh2.h>

#include <cerrno>
#include <string>

namespace veltra::remote {

Error closedError() { return Error("连接已断开", ErrorKind::ConnectionClosed); }

Error ioTimeoutError() { return Error("等待集群响应超时", ErrorKind::Timeout); }

// Rounding up keeps a short limit from showing as 0: 45'000 ms gives 45, 1'500 gives 2 and 1 gives
// 1.
long long wholeSeconds(std::chrono::milliseconds limit) {
    return std::chrono::ceil<std::chrono::seconds>(limit).count();
}

Error commandTimeoutError(std::chrono::milliseconds limit) {
    return Error("远端命令执行超过 " + std::to_string(wholeSeconds(limit)) + " 秒，请检查集群状态", ErrorKind::Timeout);
}

Error sftpTimeoutError(std::chrono::milliseconds limit) {
    return Error("远端文件操作超过 " + std::to_string(wholeSeconds(limit)) + " 秒没有响应，请检查集群状态",
                 ErrorKind::Timeout);
}

// Goes by the kind alone, so the wording of ioTimeoutError() or sftpTimeoutError() is replaced as
// well, while closedError() passes through. `limit` is only printed, so it has to be the limit
// that really applied.
Error friendlyRemoteError(const Error& error, std::chrono::milliseconds limit) {
    if (error.is(ErrorKind::Timeout)) return commandTimeoutError(limit);
    return error;
}

// Codes that mean the same to the reader share a sentence, so the code cannot be told from the
// text. One without a case keeps its number: -99 gives "SSH 错误（代码 -99）".
std::string libssh2ErrorText(int code) {
    switch (code) {
        case LIBSSH2_ERROR_SOCKET_SEND:
        case LIBSSH2_ERROR_SOCKET_RECV:
        case LIBSSH2_ERROR_SOCKET_DISCONNECT:
        case LIBSSH2_ERROR_BAD_SOCKET: return "网络连接中断";
        case LIBSSH2_ERROR_TIMEOUT:
        case LIBSSH2_ERROR_SOCKET_TIMEOUT: return "等待集群响应超时";
        case LIBSSH2_ERROR_BANNER_RECV:
        case LIBSSH2_ERROR_BANNER_SEND: return "服务器没有按 SSH 协议应答";
        case LIBSSH2_ERROR_KEX_FAILURE:
        case LIBSSH2_ERROR_KEY_EXCHANGE_FAILURE:
        case LIBSSH2_ERROR_METHOD_NONE:
        case LIBSSH2_ERROR_HOSTKEY_INIT:
        case LIBSSH2_ERROR_HOSTKEY_SIGN: return "与服务器协商加密方式失败";
        case LIBSSH2_ERROR_INVALID_MAC:
        case LIBSSH2_ERROR_DECRYPT:
        case LIBSSH2_ERROR_ENCRYPT:
        case LIBSSH2_ERROR_COMPRESS:
        case LIBSSH2_ERROR_ZLIB:
        case LIBSSH2_ERROR_PROTO:
        case LIBSSH2_ERROR_OUT_OF_BOUNDARY: return "服务器发来的数据不符合 SSH 协议";
        case LIBSSH2_ERROR_AUTHENTICATION_FAILED: return "认证失败";
        case LIBSSH2_ERROR_PASSWORD_EXPIRED: return "密码已过期，请先在服务器上修改密码";
        case LIBSSH2_ERROR_CHANNEL_FAILURE: return "服务器拒绝打开新的 SSH 通道";
        case LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED:
        case LIBSSH2_ERROR_REQUEST_DENIED: return "服务器拒绝了请求";
        case LIBSSH2_ERROR_CHANNEL_CLOSED:
        case LIBSSH2_ERROR_CHANNEL_EOF_SENT:
        case LIBSSH2_ERROR_CHANNEL_UNKNOWN: return "SSH 通道已关闭";
        case LIBSSH2_ERROR_CHANNEL_WINDOW_EXCEEDED:
        case LIBSSH2_ERROR_CHANNEL_PACKET_EXCEEDED:
        case LIBSSH2_ERROR_CHANNEL_WINDOW_FULL: return "SSH 通道的数据超出了限制";
        case LIBSSH2_ERROR_SFTP_PROTOCOL: return "SFTP 服务器没有完成请求";
        case LIBSSH2_ERROR_ALLOC: return "内存不足";
        default: return "SSH 错误（代码 " + std::to_string(code) + "）";
    }
}

// 0 is no success here: a recv that returns 0 sets no errno. EPIPE and its neighbours read like
// closedError(), but the text carries no kind, so the two must not be told apart by wording.
std::string socketErrorText(int errnum) {
    switch (errnum) {
        case 0: return "服务器关闭了连接";
        case ECONNREFUSED: return "连接被拒绝";
        case ECONNRESET:
        case ECONNABORTED: return "连接被重置";
        case EPIPE:
        case ENOTCONN:
        case ESHUTDOWN: return "连接已断开";
        case ETIMEDOUT: return "网络超时";
        case EHOSTUNREACH:
        case EHOSTDOWN: return "无法到达主机";
        case ENETUNREACH:
        case ENETDOWN: return "网络不可达";
        case EADDRNOTAVAIL:
        case EAFNOSUPPORT: return "本机无法使用这个地址";
        default: return "网络错误（错误码 " + std::to_string(errnum) + "）";
    }
}

}  // namespace veltra::remote
