#include "remote/dial.hpp"

#include <libssh2.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "remote/host_key.hpp"
#include "remote/identification.hpp"
#include "remote/remote_errors.hpp"
#include "remote/socket_calls.hpp"

namespace veltra::remote {
namespace {

using std::chrono::milliseconds;

void initLibssh2Once() {
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

// The socket as libssh2 sees it until the connection is made, and the
// password for the keyboard-interactive answers. Reads hand libssh2 the
// server's bytes from its identification line on; every read and write fails
// once the handshake deadline has passed, so no loop inside libssh2 outlasts
// it whatever the server sends; a failure of the socket itself is kept for
// the message.
class DialState {
public:
    DialState(int fd, Clock::time_point deadline, std::string password)
        : fd_(fd), deadline_(deadline), password_(std::move(password)) {}

    int fd() const { return fd_; }
    Clock::time_point deadline() const { return deadline_; }
    const std::string& password() const { return password_; }

    static ssize_t recv(libssh2_socket_t fd, void* buffer, size_t length, int flags, void** abstract);
    static ssize_t send(libssh2_socket_t fd, const void* buffer, size_t length, int flags, void** abstract);

    // The dial itself went wrong (time, socket, a server that speaks no SSH),
    // rather than libssh2's request.
    bool broken() const { return timedOut_ || refused_ || socketErrno_.has_value(); }

    // Why `step` failed with libssh2's code.
    Error failure(std::string_view step, int code, milliseconds limit) const {
        if (timedOut_ || code == LIBSSH2_ERROR_TIMEOUT) {
            return Error("SSH 握手超时（" + std::to_string(wholeSeconds(limit)) + " 秒）", ErrorKind::Timeout);
        }
        if (refused_) return Error(std::string(step) + "服务器没有按 SSH 协议应答");
        if (socketErrno_) return Error(std::string(step) + socketErrorText(*socketErrno_));
        return Error(std::string(step) + libssh2ErrorText(code));
    }

private:
    bool expired() {
        if (Clock::now() >= deadline_) timedOut_ = true;
        return timedOut_;
    }
    ssize_t lost(ssize_t n) {
        socketErrno_ = static_cast<int>(-n);  // 0: the server closed the connection
        return n;
    }

    const int fd_;
    const Clock::time_point deadline_;
    const std::string password_;
    IdentificationScanner scanner_;
    std::size_t replayed_ = 0;  // of scanner_.found()
    bool timedOut_ = false;
    bool refused_ = false;
    std::optional<int> socketErrno_;
};

ssize_t DialState::recv(libssh2_socket_t fd, void* buffer, size_t length, int flags, void** abstract) {
    auto* self = static_cast<DialState*>(*abstract);
    if (self->expired()) return -ETIMEDOUT;
    char chunk[4096];
    while (self->scanner_.state() == IdentificationScanner::State::Scanning) {
        const ssize_t n = socketRecv(fd, chunk, sizeof chunk, flags);
        if (n == -EAGAIN) return n;
        if (n <= 0) return self->lost(n);
        self->scanner_.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
    }
    if (self->scanner_.state() == IdentificationScanner::State::Refused) {
        self->refused_ = true;
        return -EPROTO;
    }
    // libssh2 reads far more than what was read ahead here as soon as the key
    // exchange starts, so nothing of it is left once the connection is made.
    const std::string& found = self->scanner_.found();
    if (self->replayed_ < found.size()) {
        const std::size_t n = std::min(length, found.size() - self->replayed_);
        std::memcpy(buffer, found.data() + self->replayed_, n);
        self->replayed_ += n;
        return static_cast<ssize_t>(n);
    }
    const ssize_t n = socketRecv(fd, buffer, length, flags);
    if (n > 0 || n == -EAGAIN || length == 0) return n;
    return self->lost(n);
}

ssize_t DialState::send(libssh2_socket_t fd, const void* buffer, size_t length, int flags, void** abstract) {
    auto* self = static_cast<DialState*>(*abstract);
    if (self->expired()) return -ETIMEDOUT;
    const ssize_t n = socketSend(fd, buffer, length, flags);
    if (n < 0 && n != -EAGAIN) return self->lost(n);
    return n;
}

// Waits until the socket is ready in `events`; false when the deadline passed.
bool waitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // let the next call report it
    }
}

// Repeats one non-blocking libssh2 call until it is done or fails; gives its
// code, or LIBSSH2_ERROR_TIMEOUT once the deadline has passed.
template <typename Call>
int untilDone(LIBSSH2_SESSION* session, const DialState& io, Call call) {
    for (;;) {
        const int rc = call();
        if (rc != LIBSSH2_ERROR_EAGAIN) return rc;
        const int dirs = libssh2_session_block_directions(session);
        short events = 0;
        if ((dirs & LIBSSH2_SESSION_BLOCK_INBOUND) != 0) events |= POLLIN;
        if ((dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0) events |= POLLOUT;
        if (!waitReady(io.fd(), events != 0 ? events : POLLIN, io.deadline())) return LIBSSH2_ERROR_TIMEOUT;
    }
}

// kHostKeyPreference without the names this libssh2 lacks (its own filter
// copies overlapping memory).
std::string supportedHostKeyPreference(LIBSSH2_SESSION* session) {
    const char** names = nullptr;
    const int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &names);
    std::vector<std::string_view> supported;
    for (int i = 0; i < count; ++i) supported.emplace_back(names[i]);
    if (names != nullptr) libssh2_free(session, static_cast<void*>(names));
    std::string out;
    std::string_view wanted = kHostKeyPreference;
    while (!wanted.empty()) {
        const std::size_t comma = wanted.find(',');
        const std::string_view name = wanted.substr(0, comma);
        if (std::find(supported.begin(), supported.end(), name) != supported.end()) {
            if (!out.empty()) out += ',';
            out += name;
        }
        wanted = comma == std::string_view::npos ? std::string_view() : wanted.substr(comma + 1);
    }
    return out;
}

// Every keyboard-interactive prompt is answered with the password.
void answerWithPassword(const char*, int, const char*, int, int promptCount, const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                        LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract) {
    const std::string& password = static_cast<const DialState*>(*abstract)->password();
    for (int i = 0; i < promptCount; ++i) {
        auto* copy = static_cast<char*>(std::malloc(password.size() + 1));  // freed by libssh2
        std::memcpy(copy, password.c_str(), password.size() + 1);
        responses[i].text = copy;
        responses[i].length = static_cast<unsigned>(password.size());
    }
}

constexpr std::string_view kLoginFailed = "SSH 登录失败: ";

Status authenticate(LIBSSH2_SESSION* session, const DialState& io, const sshConnectRequest& request,
                    milliseconds limit) {
    const auto userLength = static_cast<unsigned>(request.Username.size());
    const int byPassword = untilDone(session, io, [&] {
        return libssh2_userauth_password_ex(session, request.Username.data(), userLength, io.password().data(),
                                            static_cast<unsigned>(io.password().size()), nullptr);
    });
    if (byPassword == 0) return {};
    if (io.broken() || byPassword == LIBSSH2_ERROR_TIMEOUT) return io.failure(kLoginFailed, byPassword, limit);
    const int byKeyboard = untilDone(session, io, [&] {
        return libssh2_userauth_keyboard_interactive_ex(session, request.Username.data(), userLength,
                                                        &answerWithPassword);
    });
    if (byKeyboard == 0) return {};
    if (io.broken() || byKeyboard == LIBSSH2_ERROR_TIMEOUT) return io.failure(kLoginFailed, byKeyboard, limit);
    if (byPassword == LIBSSH2_ERROR_PASSWORD_EXPIRED || byKeyboard == LIBSSH2_ERROR_PASSWORD_EXPIRED) {
        return io.failure(kLoginFailed, LIBSSH2_ERROR_PASSWORD_EXPIRED, limit);
    }
    if (byPassword == LIBSSH2_ERROR_AUTHENTICATION_FAILED && byKeyboard == LIBSSH2_ERROR_AUTHENTICATION_FAILED) {
        return Error("用户名或密码错误（服务器拒绝了 password 和 keyboard-interactive 认证）");
    }
    return io.failure(kLoginFailed, byKeyboard, limit);
}

}  // namespace

DialResult DialCluster(const sshConnectRequest& request, const DialLimits& limits, const Resolver& resolve) {
    initLibssh2Once();
    DialResult result;
    const std::int64_t port = request.Port == 0 ? 22 : request.Port;
    auto fd = connectTCP(request.Host, port, resolve, limits.connect);
    if (!fd) {
        result.error = fd.error();
        return result;
    }

    DialState io(*fd, Clock::now() + limits.handshake, request.Password);
    LIBSSH2_SESSION* session = libssh2_session_init_ex(nullptr, nullptr, nullptr, &io);
    const auto fail = [&](Error error) {
        libssh2_session_free(session);
        ::close(*fd);
        result.error = std::move(error);
        return result;
    };
    if (session == nullptr) {
        ::close(*fd);
        result.error = Error("无法创建 SSH 会话（内存不足）");
        return result;
    }
    libssh2_session_callback_set(session, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void*>(&DialState::recv));
    libssh2_session_callback_set(session, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(&DialState::send));
    libssh2_session_set_blocking(session, 0);
    libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, supportedHostKeyPreference(session).c_str());

    if (const int rc = untilDone(session, io, [&] { return libssh2_session_handshake(session, *fd); }); rc != 0) {
        return fail(io.failure("SSH 握手失败: ", rc, limits.handshake));
    }
    const char* digest = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (digest == nullptr) return fail(Error("SSH 握手失败: 服务器没有出示主机密钥"));
    result.fingerprint = sha256Fingerprint(std::string_view(digest, 32));

    const HostKeyPolicy policy{request.Fingerprint, request.AcceptNewHostKey, request.ConfirmedFingerprint};
    if (Status trusted = checkHostKey(policy, result.fingerprint); !trusted) return fail(trusted.error());
    if (Status authed = authenticate(session, io, request, limits.handshake); !authed) return fail(authed.error());

    // The connection's transport installs its own socket callbacks.
    result.connection =
        std::make_shared<RemoteConnection>(std::make_unique<SSHConnection>(session, *fd, limits.keepalive));
    return result;
}

}  // namespace veltra::remote
