/*
 * Runs one SSH channel through the shared I/O loop: each method packs its libssh2 call into an
 * Operation, and the loop makes the call. The raw channel sits in a ChannelState that the
 * operations share, so it outlasts a Session destroyed while one is pending. A channel takes a
 * slot before it is opened and gives it back once, after its teardown or a failed open. Callers
 * open a Session, set up the environment and terminal, start a command, shell or subsystem, then
 * read, write and wait for the end.
 */
#include "remote/session.hpp"

#include <algorithm>
#include <utility>

#include "remote/channel_slots.hpp"
#include "remote/io_loop.hpp"

namespace veltra::remote {
namespace {

// Together with the Session's id a lane names one queue, so reading either stream, sending input
// and waiting for the end do not queue behind one another. Numbering starts at 1 because request()
// takes 0 to mean the session's own queue.
enum Lane : int { kStdoutLane = 1, kStderrLane, kInputLane, kEndLane, kCloseLane };

// Closes and frees the channel on the I/O thread, then gives its slot back.
// The server answers the close only once the command has ended, and counts
// the session until then, so the slot stays taken as long; the wait has a
// queue of its own so that it holds up no other channel.
void postTeardown(IoLoop& loop, std::uint64_t id, std::shared_ptr<ChannelState> state,
                  std::shared_ptr<ChannelSlots> slots) {
    Operation op;
    op.key = QueueKey{id, kCloseLane};
    op.pureWait = true;
    // After EAGAIN the call is made again from the top, so raw is cleared only once the free is
    // through. Any other error from the close does not keep the channel from being freed.
    op.call = [state] {
        if (state->raw == nullptr) return 0;
        int rc = libssh2_channel_close(state->raw);
        if (rc == LIBSSH2_ERROR_EAGAIN) return rc;
        rc = libssh2_channel_free(state->raw);
        if (rc == LIBSSH2_ERROR_EAGAIN) return rc;
        state->raw = nullptr;
        return 0;
    };
    op.afterwards = [slots](IoLoop&, int) { slots->release(); };
    // An operation the loop does not take leaves the slot to be given back here.
    if (!loop.post(std::move(op))) slots->release();
}

// Gives an empty text when no signal was reported. libssh2 allocates the name with the session's
// allocator, so it is copied and then freed through libssh2_free.
std::string exitSignalText(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel) {
    char* name = nullptr;
    std::size_t length = 0;
    libssh2_channel_get_exit_signal(channel, &name, &length, nullptr, nullptr, nullptr, nullptr);
    if (name == nullptr) return {};
    std::string text(name, length);
    libssh2_free(session, name);
    return text;
}

}  // namespace

// Each mode becomes its opcode and four bytes, highest first: a value of 9600 is written as 00 00
// 25 80. An empty list still gives the closing zero byte.
std::string encodeTerminalModes(std::initializer_list<std::pair<unsigned char, std::uint32_t>> modes) {
    std::string out;
    for (const auto& [opcode, value] : modes) {
        out.push_back(static_cast<char>(opcode));
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFFU));
    }
    out.push_back('\0');  // TTY_OP_END
    return out;
}

Result<std::unique_ptr<Session>> Session::open(std::shared_ptr<IoLoop> loop, std::shared_ptr<ChannelSlots> slots,
                                               const Deadline& deadline) {
    return openChannel(std::move(loop), std::move(slots), deadline,
                       [](LIBSSH2_SESSION* session) { return libssh2_channel_open_session(session); });
}

Result<std::unique_ptr<Session>> Session::openDirectTCPIP(std::shared_ptr<IoLoop> loop,
                                                          std::shared_ptr<ChannelSlots> slots, std::string host,
                                                          int port, const Deadline& deadline) {
    return openChannel(std::move(loop), std::move(slots), deadline,
                       [host = std::move(host), port](LIBSSH2_SESSION* session) {
                           // The originator is this end, as OpenSSH's own client reports it.
                           return libssh2_channel_direct_tcpip_ex(session, host.c_str(), port, "127.0.0.1", 0);
                       });
}

Result<std::unique_ptr<Session>> Session::openChannel(std::shared_ptr<IoLoop> loop, std::shared_ptr<ChannelSlots> slots,
                                                      const Deadline& deadline,
                                                      std::function<LIBSSH2_CHANNEL*(LIBSSH2_SESSION*)> opener) {
    // From here each way out must either release the slot or pass it on to a Session or a
    // teardown.
    if (Status slot = slots->acquire(deadline); !slot) return slot.error();
    auto state = std::make_shared<ChannelState>();
    Operation op;
    // libssh2 keeps the state of a half-done open in the session, so two opens must not be mixed;
    // the shared queue keeps them apart.
    op.key = kSessionQueue;
    op.deadline = deadline;
    op.call = [state, session = loop->session(), opener = std::move(opener)] {
        LIBSSH2_CHANNEL* channel = opener(session);
        // The opener returns null for "call again" too; the session's last error tells EAGAIN from
        // a real failure.
        if (channel == nullptr) return libssh2_session_last_errno(session);
        state->raw = channel;
        return 0;
    };
    // Opened after its caller gave up: close it again.
    op.afterwards = [state, slots](IoLoop& l, int) {
        if (state->raw != nullptr) {
            // No Session exists to lend its id, so the teardown's queue gets a new one.
            postTeardown(l, l.newObjectID(), state, slots);
        } else {
            slots->release();
        }
    };
    bool abandoned = false;
    auto opened = loop->run(std::move(op), &abandoned);
    if (!opened) {
        // When the operation was abandoned, its `afterwards` settles the slot; releasing it here
        // as well would count it twice.
        if (!abandoned) slots->release();
        return opened.error();
    }
    return std::unique_ptr<Session>(new Session(std::move(loop), std::move(slots), std::move(state)));
}

// The id is drawn through loop_, as the parameter has been moved from; loop_ must therefore be
// declared before id_.
Session::Session(std::shared_ptr<IoLoop> loop, std::shared_ptr<ChannelSlots> slots, std::shared_ptr<ChannelState> state)
    : loop_(std::move(loop)), slots_(std::move(slots)), state_(std::move(state)), id_(loop_->newObjectID()) {}

Session::~Session() { close(); }

// Captures the shared state, not `this`, so it can still be asked after the Session is gone. A
// null stop flag leaves closing as the only reason.
std::function<bool()> Session::interruption(StopFlag stop) const {
    return [state = state_, stop = std::move(stop)] { return state->closing.load() || (stop && stop->load()); };
}

void Session::stopWrites(const StopFlag& stop) {
    // Set before the nudge, so that a loop looking again because of it finds the flag.
    stop->store(true);
    loop_->nudge();
}

void Session::close() {
    // An explicit close() is followed by the destructor's; the exchange lets only the first one
    // post a teardown and so release the slot.
    if (closed_.exchange(true)) return;
    // Set before the teardown is posted, so that calls still pending see the interruption.
    state_->closing = true;
    postTeardown(*loop_, id_, state_, slots_);
}

// The path shared by the calls that need only success or failure. `call` may run several times,
// once per attempt, so it must own its arguments and pick up where it stopped. Reads and waits for
// the end pass pureWait as true or set it themselves, calls that send pass false.
Status Session::request(int lane, bool pureWait, const Deadline& deadline, std::function<int(LIBSSH2_CHANNEL*)> call,
                        StopFlag stop) {
    Operation op;
    op.key = lane == 0 ? kSessionQueue : QueueKey{id_, lane};
    op.pureWait = pureWait;
    op.deadline = deadline;
    op.interrupted = interruption(std::move(stop));
    op.call = [state = state_, call = std::move(call)] {
        // The teardown has already freed the channel.
        if (state->raw == nullptr) return static_cast<int>(LIBSSH2_ERROR_CHANNEL_CLOSED);
        return call(state->raw);
    };
    auto done = loop_->run(std::move(op));
    if (!done) return done.error();
    return {};
}

// From then on stderr output arrives on Stream::Stdout, in one sequence with the rest.
Status Session::mergeStderr(const Deadline& deadline) {
    return request(kInputLane, false, deadline, [](LIBSSH2_CHANNEL* c) {
        return libssh2_channel_handle_extended_data2(c, LIBSSH2_CHANNEL_EXTENDED_DATA_MERGE);
    });
}

Status Session::requestPty(const PtyRequest& pty, const Deadline& deadline) {
    return request(0, false, deadline, [pty](LIBSSH2_CHANNEL* c) {
        return libssh2_channel_request_pty_ex(c, pty.term.data(), static_cast<unsigned>(pty.term.size()),
                                              pty.modes.data(), static_cast<unsigned>(pty.modes.size()), pty.columns,
                                              pty.rows, 0, 0);
    });
}

// Success means that the server accepted the request, not that the command has ended; waitExit()
// tells that. The 4 is the length of "exec" and has to match it.
Status Session::exec(const std::string& command, const Deadline& deadline) {
    return request(0, false, deadline, [command](LIBSSH2_CHANNEL* c) {
        return libssh2_channel_process_startup(c, "exec", 4, command.data(), static_cast<unsigned>(command.size()));
    });
}

Status Session::startShell(const Deadline& deadline) {
    return request(0, false, deadline, [](LIBSSH2_CHANNEL* c) { return libssh2_channel_shell(c); });
}

Status Session::startSubsystem(const std::string& name, const Deadline& deadline) {
    return request(0, false, deadline, [name](LIBSSH2_CHANNEL* c) {
        return libssh2_channel_process_startup(c, "subsystem", 9, name.data(), static_cast<unsigned>(name.size()));
    });
}

// A refusal is an answer, not an error: the result is false and the channel stays usable, as when
// an OpenSSH server does not list the name in AcceptEnv. The flag is shared because the operation
// may outlive this call.
Result<bool> Session::setEnv(const std::string& name, const std::string& value, const Deadline& deadline) {
    auto refused = std::make_shared<bool>(false);
    Status sent = request(0, false, deadline, [name, value, refused](LIBSSH2_CHANNEL* c) {
        const int rc = libssh2_channel_setenv_ex(c, name.data(), static_cast<unsigned>(name.size()), value.data(),
                                                 static_cast<unsigned>(value.size()));
        if (rc != LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED) return rc;
        *refused = true;
        return 0;
    });
    if (!sent) return sent.error();
    return !*refused;
}

// May give fewer bytes than `size`, and gives 0 at the end of the stream.
Result<std::size_t> Session::read(Stream stream, char* buffer, std::size_t size, const Deadline& deadline) {
    const int streamID = stream == Stream::Stdout ? 0 : SSH_EXTENDED_DATA_STDERR;
    // The operation reads into a buffer of its own, which outlives it if it
    // is abandoned; the bytes are copied out once it has ended.
    std::shared_ptr<char[]> chunk(new char[size]);
    Operation op;
    op.key = QueueKey{id_, stream == Stream::Stdout ? kStdoutLane : kStderrLane};
    op.pureWait = true;
    op.deadline = deadline;
    op.interrupted = interruption();
    op.call = [state = state_, streamID, chunk, size] {
        if (state->raw == nullptr) return static_cast<int>(LIBSSH2_ERROR_CHANNEL_CLOSED);
        return static_cast<int>(libssh2_channel_read_ex(state->raw, streamID, chunk.get(), size));
    };
    auto n = loop_->run(std::move(op));
    if (!n) return n.error();
    const auto got = static_cast<std::size_t>(*n);
    std::copy_n(chunk.get(), got, buffer);
    return got;
}

Status Session::write(std::string data, const Deadline& deadline, StopFlag stop) {
    auto written = std::make_shared<std::size_t>(0);
    return request(
        kInputLane, false, deadline,
        [data = std::move(data), written](LIBSSH2_CHANNEL* c) {
            // `written` lasts from one attempt to the next. If 60 of 100 bytes are taken before
            // EAGAIN, the next attempt goes on at byte 60; starting over would send the first 60
            // twice. Empty data succeeds without a call, and a write that is stopped may have sent
            // a part.
            while (*written < data.size()) {
                const ssize_t n = libssh2_channel_write(c, data.data() + *written, data.size() - *written);
                if (n < 0) return static_cast<int>(n);
                if (n == 0) return static_cast<int>(LIBSSH2_ERROR_EAGAIN);  // no window yet
                *written += static_cast<std::size_t>(n);
            }
            return 0;
        },
        std::move(stop));
}

// Uses the lane of write(), so the end of input queues behind data handed over before it.
Status Session::sendEOF(const Deadline& deadline, StopFlag stop) {
    return request(
        kInputLane, false, deadline, [](LIBSSH2_CHANNEL* c) { return libssh2_channel_send_eof(c); }, std::move(stop));
}

// Has no deadline of its own; closing the Session still interrupts it. The protocol gives this
// request no answer, so success only means it was sent.
Status Session::windowChange(int columns, int rows) {
    return request(kInputLane, false, std::nullopt,
                   [columns, rows](LIBSSH2_CHANNEL* c) { return libssh2_channel_request_pty_size(c, columns, rows); });
}

// Output must be read meanwhile: a command that has filled the channel's window cannot go on to
// its end. The wait has its own lane so that those reads can run beside it. An attempt repeated
// during the wait for the close passes wait_eof at once, as the end has already come.
Result<ExitStatus> Session::waitExit(const Deadline& deadline) {
    auto ending = std::make_shared<ExitStatus>();
    Status closed = request(kEndLane, true, deadline, [ending, session = loop_->session()](LIBSSH2_CHANNEL* c) {
        // libssh2 waits for the close only once the end of the output has
        // come (output not read stays queued).
        int rc = libssh2_channel_wait_eof(c);
        if (rc == 0) rc = libssh2_channel_wait_closed(c);
        if (rc != 0) return rc;
        ending->code = libssh2_channel_get_exit_status(c);
        ending->signal = exitSignalText(session, c);
        return 0;
    });
    if (!closed) return closed.error();
    return *ending;
}

Status exitStatusError(const ExitStatus& ending) {
    // Tested first because libssh2 leaves the exit code at 0 when a signal ended the process. This
    // error lacks the NonZeroExit kind, so callers that test for that kind do not match it.
    if (!ending.signal.empty()) return Error("远端进程被信号 " + ending.signal + " 终止");
    if (ending.code != 0)
        return Error("远端进程以退出码 " + std::to_string(ending.code) + " 结束", ErrorKind::NonZeroExit);
    return {};
}

Status Session::wait(const Deadline& deadline) {
    auto ending = waitExit(deadline);
    if (!ending) return ending.error();
    return exitStatusError(*ending);
}

}  // namespace veltra::remote
