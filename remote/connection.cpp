#include "remote/connection.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "common/utf8.hpp"

namespace veltra::remote {
namespace {

constexpr std::size_t kReadChunk = 32 * 1024;

// The command's output and how it ended.
struct Outcome {
    std::string output;
    Status ended;
};

Outcome runOnSession(Session& session, std::string_view command, std::string_view input, const Deadline& deadline) {
    Outcome out;
    if (Status s = session.mergeStderr(deadline); !s) return {{}, s};
    if (Status s = session.exec(std::string(command), deadline); !s) return {{}, s};

    // Input is written while the output is read, so that a command that
    // answers before it has read everything cannot stall on full windows.
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> eofSent{false};
    std::jthread writer;
    if (input.empty()) {
        if (Status s = session.sendEOF(deadline); !s) return {{}, s};
        eofSent = true;
    } else {
        writer = std::jthread([&session, &eofSent, input, deadline, stop] {
            if (session.write(std::string(input), deadline, stop) && session.sendEOF(deadline, stop)) eofSent = true;
        });
    }

    std::string buffer(kReadChunk, '\0');
    for (;;) {
        auto n = session.read(Stream::Stdout, buffer.data(), buffer.size(), deadline);
        if (!n) {
            out.ended = n.error();
            session.close();  // ends the writer too
            return out;
        }
        if (*n == 0) break;
        out.output.append(buffer.data(), *n);
    }
    // The output has ended: input the command has not taken is dropped, and
    // the end of input lets the server close the channel.
    if (writer.joinable()) {
        session.stopWrites(stop);
        writer.join();
    }
    if (!eofSent) (void)session.sendEOF(deadline);
    out.ended = session.wait(deadline);
    return out;
}

}  // namespace

RemoteConnection::RemoteConnection(std::unique_ptr<SSHConnection> client) : client_(std::move(client)) {}

RemoteConnection::~RemoteConnection() { Close(); }

Result<std::string> RemoteConnection::RunWithInput(std::string_view command, std::string_view input,
                                                   std::chrono::milliseconds limit) {
    const Deadline deadline = deadlineAfter(limit);
    auto session = NewSession(deadline);
    if (!session) return friendlyRemoteError(session.error(), limit);
    Outcome outcome = runOnSession(**session, command, input, deadline);
    (*session)->close();
    if (outcome.ended) return utf8::trimSpace(outcome.output);
    if (outcome.ended.error().is(ErrorKind::Timeout)) return commandTimeoutError(limit);
    std::string printed = utf8::trimSpace(outcome.output);
    if (!printed.empty()) return Error(std::move(printed), outcome.ended.error().kind());
    return friendlyRemoteError(outcome.ended.error(), limit);
}

Result<std::unique_ptr<Session>> RemoteConnection::NewSession(const Deadline& deadline) {
    auto client = SSHClient();
    if (!client) return client.error();
    return (*client)->openSession(deadline);
}

Result<std::shared_ptr<SSHConnection>> RemoteConnection::SSHClient() {
    std::shared_lock lock(mu_);
    if (!client_) return closedError();
    return client_;
}

std::optional<Error> RemoteConnection::lost() {
    std::shared_lock lock(mu_);
    return client_ ? client_->lost() : std::nullopt;
}

void RemoteConnection::OnLost(std::function<void(const Error&)> handler) {
    // Not under mu_: a connection lost already calls the handler right here.
    auto client = SSHClient();
    if (client) (*client)->onLost(std::move(handler));
}

void RemoteConnection::Close() {
    std::shared_ptr<SSHConnection> client;
    {
        std::unique_lock lock(mu_);
        client = std::move(client_);
        client_.reset();
    }
    if (client) client->close();
}

}  // namespace veltra::remote
