#include "remote/dial.hpp"

#include <libssh2.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "remote/host_key.hpp"
#include "remote/identification.hpp"
#include "remote/identity_files.hpp"
#include "remote/remote_errors.hpp"
#include "remote/socket_calls.hpp"
#include "remote/tunnel.hpp"

namespace veltra::remote {
namespace {

using std::chrono::milliseconds;

void initLibssh2Once() {
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

// The socket as libssh2 sees it until the connection is made, and what the
// keyboard-interactive answers need. Reads hand libssh2 the server's bytes
// from its identification line on; every read and write fails once the
// handshake deadline has passed, so no loop inside libssh2 outlasts it
// whatever the server sends; a failure of the socket itself is kept for the
// message. The time spent waiting for the user moves the deadline on; a
// failed question (cancelled, unanswered) makes every later read and write
// fail at once.
class DialState {
public:
    DialState(int fd, Clock::time_point deadline, const sshConnectRequest& request, std::string host)
        : fd_(fd), deadline_(deadline), request_(request), host_(std::move(host)) {}

    int fd() const { return fd_; }
    Clock::time_point deadline() const { return deadline_; }
    const sshConnectRequest& request() const { return request_; }
    const std::string& host() const { return host_; }
    // Keyboard-interactive rounds of the current login attempt so far.
    int rounds = 0;

    // Asks the user, with the deadline moved on by the wait; a failure ends
    // the dial with its error.
    Result<std::vector<std::string>> ask(AuthPrompt prompt) {
        if (aborted_) return *aborted_;
        if (!request_.Ask) {
            aborted_ = Error("服务器要求输入额外的认证信息，但无法向用户询问");
            return *aborted_;
        }
        prompt.host = host_;
        const auto asked = Clock::now();
        auto answers = request_.Ask(prompt);
        deadline_ += Clock::now() - asked;
        if (answers && answers->size() != prompt.prompts.size()) {
            answers = Error("回答的数量与提示的数量不一致", ErrorKind::InvalidArgument);
        }
        if (!answers) aborted_ = answers.error();
        return answers;
    }

    static ssize_t recv(libssh2_socket_t fd, void* buffer, size_t length, int flags, void** abstract);
    static ssize_t send(libssh2_socket_t fd, const void* buffer, size_t length, int flags, void** abstract);

    // The dial itself went wrong (time, socket, a server that speaks no SSH,
    // a question the user did not answer), rather than libssh2's request.
    bool broken() const { return timedOut_ || refused_ || socketErrno_.has_value() || aborted_.has_value(); }

    // Why `step` failed with libssh2's code.
    Error failure(std::string_view step, int code, milliseconds limit) const {
        if (aborted_) return *aborted_;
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
    Clock::time_point deadline_;
    const sshConnectRequest& request_;
    const std::string host_;
    IdentificationScanner scanner_;
    std::size_t replayed_ = 0;  // of scanner_.found()
    bool timedOut_ = false;
    bool refused_ = false;
    std::optional<int> socketErrno_;
    std::optional<Error> aborted_;
};

ssize_t DialState::recv(libssh2_socket_t fd, void* buffer, size_t length, int flags, void** abstract) {
    auto* self = static_cast<DialState*>(*abstract);
    if (self->aborted_) return -ECANCELED;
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
    if (self->aborted_) return -ECANCELED;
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

char* mallocCopy(const std::string& text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));  // freed by libssh2
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// A keyboard-interactive round: the first echo-off prompt of the first round
// gets the password the user typed; every other prompt is asked. A round
// without prompts is answered with none.
void answerRound(const char* name, int nameLength, const char* instruction, int instructionLength, int promptCount,
                 const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts, LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses,
                 void** abstract) {
    auto& io = *static_cast<DialState*>(*abstract);
    const bool firstRound = io.rounds++ == 0;
    std::vector<std::string> answers(static_cast<std::size_t>(std::max(promptCount, 0)));
    AuthPrompt asked{"",
                     std::string(name, static_cast<std::size_t>(std::max(nameLength, 0))),
                     std::string(instruction, static_cast<std::size_t>(std::max(instructionLength, 0))),
                     {}};
    std::vector<std::size_t> askedIndexes;
    bool passwordGiven = io.request().Password.empty();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const bool echo = prompts[i].echo != 0;
        if (firstRound && !passwordGiven && !echo) {
            answers[i] = io.request().Password;
            passwordGiven = true;
            continue;
        }
        asked.prompts.push_back({std::string(reinterpret_cast<const char*>(prompts[i].text), prompts[i].length), echo});
        askedIndexes.push_back(i);
    }
    if (!asked.prompts.empty()) {
        auto given = io.ask(asked);
        for (std::size_t k = 0; given && k < askedIndexes.size(); ++k) answers[askedIndexes[k]] = (*given)[k];
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        responses[i].text = mallocCopy(answers[i]);
        responses[i].length = responses[i].text != nullptr ? static_cast<unsigned>(answers[i].size()) : 0;
    }
}

constexpr std::string_view kLoginFailed = "SSH 登录失败: ";

int keyboardInteractive(LIBSSH2_SESSION* session, DialState& io) {
    io.rounds = 0;
    const std::string& user = io.request().Username;
    return untilDone(session, io, [&] {
        return libssh2_userauth_keyboard_interactive_ex(session, user.data(), static_cast<unsigned>(user.size()),
                                                        &answerRound);
    });
}

Status passwordLogin(LIBSSH2_SESSION* session, DialState& io, milliseconds limit) {
    const sshConnectRequest& request = io.request();
    const auto userLength = static_cast<unsigned>(request.Username.size());
    const int byPassword = untilDone(session, io, [&] {
        return libssh2_userauth_password_ex(session, request.Username.data(), userLength, request.Password.data(),
                                            static_cast<unsigned>(request.Password.size()), nullptr);
    });
    if (byPassword == 0) return {};
    if (io.broken() || byPassword == LIBSSH2_ERROR_TIMEOUT) return io.failure(kLoginFailed, byPassword, limit);
    const int byKeyboard = keyboardInteractive(session, io);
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

// How often a wrong passphrase or password is asked again, as OpenSSH does.
constexpr int kPassphraseAttempts = 3;

// One key file: its passphrase is asked when it has one, again after a wrong
// one. Gives libssh2's code (0: accepted).
int keyFileLogin(LIBSSH2_SESSION* session, DialState& io, const std::string& path, std::optional<Error>& localError) {
    const std::string& user = io.request().Username;
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
        std::fclose(f);
    } else {
        localError = Error("无法读取私钥文件 " + path + ": " + std::strerror(errno));
        return LIBSSH2_ERROR_FILE;
    }
    const bool encrypted = keyIsEncrypted(text);
    std::string passphrase;
    for (int attempt = 1;; ++attempt) {
        if (encrypted) {
            const std::string instruction = attempt == 1 ? "" : "口令错误，请重新输入";
            auto given = io.ask({"", "私钥口令", instruction, {{"请输入私钥 " + path + " 的口令：", false}}, path});
            if (!given) return LIBSSH2_ERROR_AUTHENTICATION_FAILED;
            passphrase = given->front();
        }
        const int rc = untilDone(session, io, [&] {
            return libssh2_userauth_publickey_fromfile_ex(session, user.data(), static_cast<unsigned>(user.size()),
                                                          nullptr, path.c_str(), passphrase.c_str());
        });
        // libssh2 reads the key itself before it sends anything: a key it
        // cannot read was not offered.
        if (rc != LIBSSH2_ERROR_FILE) return rc;
        if (!encrypted) {
            localError = Error("无法读取私钥文件 " + path + "（不是受支持的 OpenSSH、PEM 私钥格式）");
            return rc;
        }
        if (attempt == kPassphraseAttempts) {
            localError = Error("私钥口令错误（已尝试 " + std::to_string(kPassphraseAttempts) + " 次）: " + path);
            return rc;
        }
    }
}

// Every identity the agent holds, in its order.
int agentLogin(LIBSSH2_SESSION* session, DialState& io, std::optional<Error>& localError) {
    LIBSSH2_AGENT* agent = libssh2_agent_init(session);
    if (agent == nullptr) {
        localError = Error("无法使用 SSH agent（内存不足）");
        return LIBSSH2_ERROR_ALLOC;
    }
    const std::string& socketPath = io.request().AgentSocket;
    if (!socketPath.empty()) libssh2_agent_set_identity_path(agent, socketPath.c_str());
    int rc = LIBSSH2_ERROR_AUTHENTICATION_FAILED;
    if (socketPath.empty() && std::getenv("SSH_AUTH_SOCK") == nullptr) {
        localError = Error("没有可用的 SSH agent（SSH_AUTH_SOCK 未设置）");
    } else if (libssh2_agent_connect(agent) != 0) {
        localError = Error("无法连接 SSH agent");
    } else if (libssh2_agent_list_identities(agent) != 0) {
        localError = Error("无法读取 SSH agent 中的密钥");
    } else {
        libssh2_agent_publickey* identity = nullptr;
        bool any = false;
        while (libssh2_agent_get_identity(agent, &identity, identity) == 0) {
            any = true;
            rc = untilDone(session, io,
                           [&] { return libssh2_agent_userauth(agent, io.request().Username.c_str(), identity); });
            if (rc == 0 || io.broken() || rc == LIBSSH2_ERROR_TIMEOUT) break;
        }
        if (!any) localError = Error("SSH agent 中没有密钥");
        libssh2_agent_disconnect(agent);
    }
    libssh2_agent_free(agent);
    return rc;
}

// The methods the server still lists. Asked once per dial: libssh2 drops
// the previous list unfreed when asked again.
std::vector<std::string_view> methodsLeft(LIBSSH2_SESSION* session, DialState& io) {
    const std::string& user = io.request().Username;
    const char* list = nullptr;
    untilDone(session, io, [&] {
        list = libssh2_userauth_list(session, user.data(), static_cast<unsigned>(user.size()));
        if (list != nullptr || libssh2_userauth_authenticated(session) != 0) return 0;
        return libssh2_session_last_errno(session);
    });
    std::vector<std::string_view> methods;
    for (std::string_view rest = list != nullptr ? list : ""; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        methods.push_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return methods;
}

// A password login with nothing given beforehand (a jump host's): the
// "password" method when the server offers it, its password asked from the
// user and asked again after a wrong one; otherwise keyboard-interactive,
// every prompt of it shown, and shown again after a refusal.
Status askedPasswordLogin(LIBSSH2_SESSION* session, DialState& io, milliseconds limit) {
    const sshConnectRequest& request = io.request();
    const auto left = methodsLeft(session, io);
    if (libssh2_userauth_authenticated(session) != 0) return {};
    if (io.broken()) return io.failure(kLoginFailed, LIBSSH2_ERROR_SOCKET_RECV, limit);
    const auto lists = [&](std::string_view method) {
        return std::find(left.begin(), left.end(), method) != left.end();
    };
    const bool byPassword = lists("password");
    if (!byPassword && !lists("keyboard-interactive")) {
        return Error("SSH 登录失败: 服务器不接受密码登录");
    }
    const std::string prompt = "请输入 " + request.Username + "@" + io.host() + " 的密码：";
    const auto userLength = static_cast<unsigned>(request.Username.size());
    for (int attempt = 1; attempt <= kPassphraseAttempts; ++attempt) {
        int rc = LIBSSH2_ERROR_AUTHENTICATION_FAILED;
        if (byPassword) {
            const std::string instruction = attempt == 1 ? "" : "密码错误，请重新输入";
            auto given = io.ask({"", "SSH 密码", instruction, {{prompt, false}}});
            if (!given) return given.error();
            const std::string& password = given->front();
            rc = untilDone(session, io, [&] {
                return libssh2_userauth_password_ex(session, request.Username.data(), userLength, password.data(),
                                                    static_cast<unsigned>(password.size()), nullptr);
            });
        } else {
            rc = keyboardInteractive(session, io);
        }
        if (rc == 0) return {};
        if (io.broken() || rc != LIBSSH2_ERROR_AUTHENTICATION_FAILED) return io.failure(kLoginFailed, rc, limit);
    }
    // Keyboard-interactive may have asked more than a password (a code).
    const std::string tries = "（已尝试 " + std::to_string(kPassphraseAttempts) + " 次）";
    return Error(byPassword ? "密码错误" + tries : "认证失败" + tries);
}

// A key (from its files or the agent); then, when the server accepted it as
// the first of two steps, keyboard-interactive on the same session.
Status keyLogin(LIBSSH2_SESSION* session, DialState& io, milliseconds limit) {
    std::optional<Error> localError;
    int rc = LIBSSH2_ERROR_AUTHENTICATION_FAILED;
    if (io.request().Method == AuthMethod::Agent) {
        rc = agentLogin(session, io, localError);
    } else {
        for (const std::string& path : io.request().IdentityFiles) {
            localError.reset();
            rc = keyFileLogin(session, io, path, localError);
            if (rc == 0 || io.broken() || rc == LIBSSH2_ERROR_TIMEOUT) break;
        }
    }
    if (rc == 0 && libssh2_userauth_authenticated(session) != 0) return {};
    if (io.broken() || rc == LIBSSH2_ERROR_TIMEOUT) return io.failure(kLoginFailed, rc, limit);
    const auto left = libssh2_userauth_authenticated(session) == 0 ? methodsLeft(session, io)
                                                                   : std::vector<std::string_view>{};
    const auto lists = [&](std::string_view method) {
        return std::find(left.begin(), left.end(), method) != left.end();
    };
    if (lists("keyboard-interactive") && !lists("publickey")) {
        // No key is wanted any more: the key was accepted as the first of two
        // steps, or the server takes none.
        const int byKeyboard = keyboardInteractive(session, io);
        if (byKeyboard == 0) return {};
        return io.failure(kLoginFailed, byKeyboard, limit);
    }
    if (io.broken()) return io.failure(kLoginFailed, rc, limit);
    if (localError) return *localError;
    return Error(io.request().Method == AuthMethod::Agent ? "服务器拒绝了 SSH agent 中的所有密钥" : "服务器拒绝了私钥");
}

Status authenticate(LIBSSH2_SESSION* session, DialState& io, milliseconds limit) {
    if (io.request().Method == AuthMethod::Password) {
        if (io.request().Password.empty()) return askedPasswordLogin(session, io, limit);
        return passwordLogin(session, io, limit);
    }
    return keyLogin(session, io, limit);
}

struct Dialed {
    std::unique_ptr<SSHConnection> connection;  // null on failure
    std::string fingerprint;                    // of the presented key; empty before the key exchange
    std::string hostKey;                        // its wire encoding
    std::optional<Error> error;
};

// The handshake, host-key check and authentication of `target` (the cluster
// or a jump host, `isHop`) on a connected socket, which it takes over (and
// `under`, the tunnel the socket runs through).
Dialed dialOn(int fd, const sshConnectRequest& target, const DialLimits& limits, std::unique_ptr<Tunnel> under,
              bool isHop) {
    Dialed result;
    DialState io(fd, Clock::now() + limits.handshake, target, hostAndPort(target.Host, target.Port));
    LIBSSH2_SESSION* session = libssh2_session_init_ex(nullptr, nullptr, nullptr, &io);
    const auto fail = [&](Error error) {
        if (session != nullptr) libssh2_session_free(session);
        ::close(fd);
        result.error = std::move(error);
        return std::move(result);
    };
    if (session == nullptr) return fail(Error("无法创建 SSH 会话（内存不足）"));
    libssh2_session_callback_set2(session, LIBSSH2_CALLBACK_RECV,
                                  reinterpret_cast<libssh2_cb_generic*>(&DialState::recv));
    libssh2_session_callback_set2(session, LIBSSH2_CALLBACK_SEND,
                                  reinterpret_cast<libssh2_cb_generic*>(&DialState::send));
    libssh2_session_set_blocking(session, 0);
    libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, kHostKeyPreference);

    if (const int rc = untilDone(session, io, [&] { return libssh2_session_handshake(session, fd); }); rc != 0) {
        return fail(io.failure("SSH 握手失败: ", rc, limits.handshake));
    }
    const char* digest = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (digest == nullptr) return fail(Error("SSH 握手失败: 服务器没有出示主机密钥"));
    result.fingerprint = sha256Fingerprint(std::string_view(digest, 32));
    std::size_t keyLength = 0;
    int keyType = 0;
    if (const char* key = libssh2_session_hostkey(session, &keyLength, &keyType); key != nullptr) {
        result.hostKey.assign(key, keyLength);
    }

    const HostKeyPolicy policy{target.Fingerprint, target.AcceptNewHostKey, target.ConfirmedFingerprint};
    if (Status trusted = checkHostKey(policy, result.fingerprint); !trusted) return fail(trusted.error());
    if (Status authed = authenticate(session, io, limits.handshake); !authed) return fail(authed.error());

    // The connection's transport installs its own socket callbacks.
    result.connection =
        std::make_unique<SSHConnection>(session, fd, limits.keepalive, std::move(under), isHop ? io.host() : "");
    return result;
}

// The chain in dialling order: the jump hosts, then the cluster. A hop logs
// in with the cluster's method and keys, as its own user when it names one;
// the cluster's password goes to the cluster alone, so a hop asks for its own.
std::vector<sshConnectRequest> chainOf(const sshConnectRequest& request) {
    std::vector<sshConnectRequest> chain;
    for (const JumpHop& hop : request.Jumps) {
        sshConnectRequest target = request;
        target.Jumps.clear();
        target.Host = hop.Host;
        target.Port = hop.Port;
        if (!hop.Username.empty()) target.Username = hop.Username;
        target.Password.clear();
        target.Fingerprint = hop.Trust.stored;
        target.AcceptNewHostKey = hop.Trust.acceptNew;
        target.ConfirmedFingerprint = hop.Trust.confirmed;
        chain.push_back(std::move(target));
    }
    chain.push_back(request);
    chain.back().Jumps.clear();
    for (sshConnectRequest& target : chain) {
        if (target.Port == 0) target.Port = 22;
    }
    return chain;
}

}  // namespace

DialResult DialCluster(const sshConnectRequest& request, const DialLimits& limits, const Resolver& resolve) {
    initLibssh2Once();
    DialResult result;
    const std::vector<sshConnectRequest> chain = chainOf(request);
    std::unique_ptr<Tunnel> under;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const sshConnectRequest& target = chain[i];
        const bool isHop = i + 1 < chain.size();
        const std::string name = hostAndPort(target.Host, target.Port);
        // An error at a hop names it; an unknown key stays the one error
        // value that asks for trust, with the hop in `hop`.
        const auto failAt = [&](Error error) {
            if (isHop) {
                result.hop = name;
                if (!error.is(ErrorKind::UnknownHostKey) && !error.is(ErrorKind::Cancelled)) {
                    error = Error::wrap("跳板机 " + name + ": ", error);
                }
            }
            result.error = std::move(error);
            return std::move(result);
        };
        int fd = -1;
        if (i == 0) {
            auto connected = connectTCP(target.Host, target.Port, resolve, limits.connect);
            if (!connected) return failAt(connected.error());
            fd = *connected;
        } else {
            fd = under->takeSocket();
        }
        Dialed dialed = dialOn(fd, target, limits, std::move(under), isHop);
        result.fingerprint = dialed.fingerprint;
        result.hostKey = dialed.hostKey;
        if (dialed.error) return failAt(*dialed.error);
        if (!isHop) {
            result.connection = std::make_shared<RemoteConnection>(std::move(dialed.connection));
            return result;
        }
        result.jumpFingerprints[name] = dialed.fingerprint;
        const sshConnectRequest& next = chain[i + 1];
        auto tunnel = Tunnel::open(std::shared_ptr<SSHConnection>(std::move(dialed.connection)), next.Host, next.Port,
                                   Clock::now() + limits.connect);
        if (!tunnel) {
            result.fingerprint.clear();
            result.hostKey.clear();
            return failAt(Error::wrap("无法连接 " + hostAndPort(next.Host, next.Port) + ": ", tunnel.error()));
        }
        under = std::move(*tunnel);
    }
    return result;  // not reached: the chain ends with the cluster
}

}  // namespace veltra::remote
