#include "remote/dial.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include <libssh2.h>

#include "remote/host_key.hpp"
#include "remote/remote_errors.hpp"

namespace veltra::remote {
namespace {

using std::chrono::milliseconds;

void initLibssh2Once() {
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the socket is ready in `events`; false when the deadline passed.
bool waitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const int left = remainingMs(deadline);
        if (left == 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, left);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // let the next call report it
    }
}

Result<int> connectTCP(const std::string& host, std::int64_t port, milliseconds limit) {
    const std::string address = dialAddress(host, port);
    const auto deadline = Clock::now() + limit;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
        return Error("dial tcp " + address + ": lookup " + host + ": " + ::gai_strerror(rc));
    }
    Error last("dial tcp " + address + ": no address");
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            last = Error("dial tcp " + address + ": socket: " + std::strerror(errno));
            continue;
        }
        int err = 0;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                if (!waitReady(fd, POLLOUT, deadline)) {
                    ::close(fd);
                    ::freeaddrinfo(found);
                    return Error("dial tcp " + address + ": i/o timeout", ErrorKind::Timeout);
                }
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
        }
        if (err != 0) {
            ::close(fd);
            last = Error("dial tcp " + address + ": connect: " + std::strerror(err));
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::freeaddrinfo(found);
        return fd;
    }
    ::freeaddrinfo(found);
    return last;
}

Error sshError(LIBSSH2_SESSION* session, int code) {
    char* text = nullptr;
    int length = 0;
    libssh2_session_last_error(session, &text, &length, 0);
    std::string message = text != nullptr && length > 0 ? std::string(text, static_cast<std::size_t>(length))
                                                        : "SSH error " + std::to_string(code);
    const bool timedOut = code == LIBSSH2_ERROR_TIMEOUT || code == LIBSSH2_ERROR_SOCKET_TIMEOUT;
    return Error(message, timedOut ? ErrorKind::Timeout : ErrorKind::Generic);
}

// Repeats one non-blocking libssh2 call until it is done or the deadline passes.
template <typename Call>
Status untilDone(LIBSSH2_SESSION* session, int fd, Clock::time_point deadline, Call call) {
    for (;;) {
        const int rc = call();
        if (rc == 0) return {};
        if (rc != LIBSSH2_ERROR_EAGAIN) return sshError(session, rc);
        const int dirs = libssh2_session_block_directions(session);
        short events = 0;
        if ((dirs & LIBSSH2_SESSION_BLOCK_INBOUND) != 0) events |= POLLIN;
        if ((dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0) events |= POLLOUT;
        if (!waitReady(fd, events != 0 ? events : POLLIN, deadline)) return ioTimeoutError();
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
    const auto* password = static_cast<const std::string*>(*abstract);
    for (int i = 0; i < promptCount; ++i) {
        auto* copy = static_cast<char*>(std::malloc(password->size() + 1));  // freed by libssh2
        std::memcpy(copy, password->c_str(), password->size() + 1);
        responses[i].text = copy;
        responses[i].length = static_cast<unsigned>(password->size());
    }
}

Status authenticate(LIBSSH2_SESSION* session, int fd, Clock::time_point deadline, const sshConnectRequest& request) {
    const auto userLength = static_cast<unsigned>(request.Username.size());
    Status byPassword = untilDone(session, fd, deadline, [&] {
        return libssh2_userauth_password_ex(session, request.Username.data(), userLength, request.Password.data(),
                                            static_cast<unsigned>(request.Password.size()), nullptr);
    });
    if (byPassword || byPassword.error().is(ErrorKind::Timeout)) return byPassword;
    Status byKeyboard = untilDone(session, fd, deadline, [&] {
        return libssh2_userauth_keyboard_interactive_ex(session, request.Username.data(), userLength,
                                                        &answerWithPassword);
    });
    if (byKeyboard || byKeyboard.error().is(ErrorKind::Timeout)) return byKeyboard;
    return Error("ssh: unable to authenticate, attempted methods [password keyboard-interactive]: " +
                 byKeyboard.error().message());
}

}  // namespace

std::string dialAddress(const std::string& host, std::int64_t port) {
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

DialResult DialCluster(const sshConnectRequest& request, const DialLimits& limits) {
    initLibssh2Once();
    DialResult result;
    const std::int64_t port = request.Port == 0 ? 22 : request.Port;
    // getaddrinfo would split nothing off a host with a colon: a "name:22"
    // stays one name that does not resolve, as it should.
    auto fd = connectTCP(request.Host, port, limits.connect);
    if (!fd) {
        result.error = fd.error();
        return result;
    }
    const auto deadline = Clock::now() + limits.handshake;

    std::string password = request.Password;
    LIBSSH2_SESSION* session = libssh2_session_init_ex(nullptr, nullptr, nullptr, &password);
    const auto fail = [&](Error error) {
        libssh2_session_free(session);
        ::close(*fd);
        result.error = std::move(error);
        return result;
    };
    if (session == nullptr) {
        ::close(*fd);
        result.error = Error("ssh: cannot create a session");
        return result;
    }
    libssh2_session_set_blocking(session, 0);
    libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, supportedHostKeyPreference(session).c_str());

    if (Status shaken = untilDone(session, *fd, deadline, [&] { return libssh2_session_handshake(session, *fd); });
        !shaken) {
        return fail(Error::wrap("ssh: handshake failed: ", shaken.error()));
    }
    const char* digest = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (digest == nullptr) return fail(Error("ssh: handshake failed: no host key"));
    result.fingerprint = sha256Fingerprint(std::string_view(digest, 32));

    const HostKeyPolicy policy{request.Fingerprint, request.AcceptNewHostKey, request.ConfirmedFingerprint};
    if (Status trusted = checkHostKey(policy, result.fingerprint); !trusted) {
        return fail(Error::wrap("ssh: handshake failed: ", trusted.error()));
    }
    if (Status authed = authenticate(session, *fd, deadline, request); !authed) return fail(authed.error());

    result.connection = std::make_shared<RemoteConnection>(std::make_unique<SSHConnection>(session, *fd));
    return result;
}

}  // namespace veltra::remote
