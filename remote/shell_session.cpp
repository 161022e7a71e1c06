/*
 * Runs a remote login shell over a Session and passes its output on as events. startLoginShell
 * sends the locale and starts the shell; stream then starts a background thread that reads both
 * output streams to their end before it sends the closing event. Writes and resizes take turns
 * under `mu_`, while `closed_` is atomic so that close() can act without waiting for a blocked
 * write.
 */
#include "remote/shell_session.hpp"

#include <unistd.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "common/utf8.hpp"

namespace veltra::remote {
namespace {

// Opcodes of SSH's encoded terminal modes (RFC 4254), so their values are fixed by the protocol.
constexpr unsigned char kEcho = 53;
constexpr unsigned char kInputSpeed = 128;
constexpr unsigned char kOutputSpeed = 129;
constexpr std::uint32_t kBaud = 14400;

}  // namespace

// Clamps before narrowing: 4294967376 becomes 65535, where a cast to int first would give 80.
// Negative values become 0.
int clampTerminalSize(long long value) { return static_cast<int>(std::clamp<long long>(value, 0, kMaxTerminalSize)); }

PtyRequest shellPtyRequest(long long columns, long long rows) {
    PtyRequest pty;
    pty.term = "xterm-256color";
    pty.columns = columns < 20 ? 100 : clampTerminalSize(columns);
    pty.rows = rows < 5 ? 30 : clampTerminalSize(rows);
    pty.modes = encodeTerminalModes({{kEcho, 1}, {kInputSpeed, kBaud}, {kOutputSpeed, kBaud}});
    return pty;
}

ShellSession::ShellSession(std::string id, std::string clusterID, std::unique_ptr<Session> session)
    : ID(std::move(id)), ClusterID(std::move(clusterID)), session_(std::move(session)) {}

std::vector<std::pair<std::string, std::string>> localeEnvironment(const char* const* environment) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* const* e = environment; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::size_t equals = entry.find('=');
        // Splits at the first '=', so a value may contain more of them. "LANG=" has nothing after
        // it and is skipped like an entry with no '='.
        if (equals == std::string_view::npos || equals + 1 == entry.size()) continue;
        const std::string_view name = entry.substr(0, equals);
        if (name == "LANG" || name.starts_with("LC_")) out.emplace_back(name, entry.substr(equals + 1));
    }
    if (out.empty()) out.emplace_back("LANG", "C.UTF-8");
    std::sort(out.begin(), out.end());
    return out;
}

Status ShellSession::startLoginShell(const Deadline& deadline) {
    for (const auto& [name, value] : localeEnvironment(environ)) {
        // The variables must go out before the shell starts, as they apply to a shell started
        // later. An error from setEnv ends the attempt without starting it.
        if (auto sent = session_->setEnv(name, value, deadline); !sent) return sent.error();
    }
    return session_->startShell(deadline);
}

void ShellSession::stream(std::function<void(const ShellEvent&)> emit, std::function<void()> ended,
                          std::function<void()> finished) {
    // The thread is detached and keeps the session alive through `self`, so the session must be
    // owned by a shared_ptr.
    std::thread([self = shared_from_this(), emit = std::move(emit), ended = std::move(ended),
                 finished = std::move(finished)] {
        {
            // Both readers call `emit`, possibly at the same moment. The block's end joins them,
            // so all output is emitted before the closing event and their references stay valid.
            std::jthread out([&] { self->streamShell(Stream::Stdout, emit); });
            std::jthread err([&] { self->streamShell(Stream::Stderr, emit); });
        }
        // Taken before ended(), because a close made in there would set `closed_` and turn a lost
        // connection into a normal end.
        const std::string message = self->endingMessage();
        ended();
        emit(ShellEvent{self->ID, "", true, message});
        finished();
    }).detach();
}

void ShellSession::streamShell(Stream stream, const std::function<void(const ShellEvent&)>& emit) {
    std::string buffer(kReadBuffer, '\0');
    // Kept across reads, and one for each stream, so that a character split between two reads can
    // be joined without bytes of the other stream in between.
    utf8::StreamDecoder decoder;
    for (;;) {
        auto n = session_->read(stream, buffer.data(), buffer.size());
        // An error and the end of the stream both just stop the reader; endingMessage tells them
        // apart through wait().
        if (!n || *n == 0) break;
        std::string text = decoder.decode(std::string_view(buffer.data(), *n));
        if (!text.empty()) emit(ShellEvent{ID, std::move(text), false, ""});
    }
    if (std::string rest = decoder.finish(); !rest.empty()) emit(ShellEvent{ID, std::move(rest), false, ""});
}

std::string ShellSession::endingMessage() {
    Status end = session_->wait();
    // An error after the client's own close is expected, so it gets the plain ending message.
    if (!end && !isClosed()) return "终端会话已断开: " + end.error().message();
    return "终端会话已结束";
}

Status ShellSession::write(const std::string& data) {
    std::lock_guard lock(mu_);
    if (closed_) return Error("终端会话已结束");
    return session_->write(data);
}

Status ShellSession::resize(int columns, int rows) {
    std::lock_guard lock(mu_);
    // Unlike a write, a resize after the close is dropped and reports success.
    if (closed_) return {};
    return session_->windowChange(columns, rows);
}

void ShellSession::close() {
    // Set before the session closes, so that a write still waiting for `mu_` fails at its check. A
    // second caller returns at once, perhaps before the first has finished.
    if (closed_.exchange(true)) return;
    // Closing the session interrupts a write stuck on a full window, which
    // holds `mu_`; taking `mu_` afterwards lets such a write finish first.
    session_->close();
    std::lock_guard lock(mu_);
}

bool ShellSession::isClosed() { return closed_.load(); }

}  // namespace veltra::remote
