// One SSH session channel on a connection: the blocking face of the channel
// operations that its connection's I/O thread carries out. Reads of the two
// output streams, writes and the wait for the end each have their own queue,
// so they may run at once.
//
// A command with separate streams (an SCP sink, say): exec, then write its
// standard input in chunks as large as convenient and sendEOF, read standard
// output and standard error each on its own (standard error that nobody
// reads keeps its share of the channel's window until it is read), and
// waitExit for the exit status. Each call takes its own deadline; a call past
// its deadline fails with ErrorKind::Timeout, and the session should then be
// closed.
#pragma once

#include <libssh2.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "remote/deadline.hpp"

namespace veltra::remote {

class ChannelSlots;
class IoLoop;

enum class Stream { Stdout, Stderr };

struct PtyRequest {
    std::string term;
    int columns = 0;
    int rows = 0;
    std::string modes;  // encoded terminal modes (see encodeTerminalModes)
};

// How a remote command ended: by its exit status, or by a signal.
struct ExitStatus {
    int code = 0;
    std::string signal;  // the signal's name without "SIG" ("TERM"); empty after an exit
};

// The channel as the I/O thread sees it: `raw` is touched only there;
// `closing` interrupts the channel's pending calls.
struct ChannelState {
    LIBSSH2_CHANNEL* raw = nullptr;
    std::atomic<bool> closing{false};
};

// Thread-safe: any method may be called from any thread.
class Session {
public:
    // Waits for a channel slot, then opens a session channel.
    static Result<std::unique_ptr<Session>> open(std::shared_ptr<IoLoop> loop, std::shared_ptr<ChannelSlots> slots,
                                                 const Deadline& deadline);
    // Waits for a channel slot, then opens a direct-tcpip channel: a TCP
    // stream the server opens to host:port. Its data is standard output and
    // standard input.
    static Result<std::unique_ptr<Session>> openDirectTCPIP(std::shared_ptr<IoLoop> loop,
                                                            std::shared_ptr<ChannelSlots> slots, std::string host,
                                                            int port, const Deadline& deadline);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Standard error joins standard output in the order it arrives.
    Status mergeStderr(const Deadline& deadline = std::nullopt);
    Status requestPty(const PtyRequest& pty, const Deadline& deadline = std::nullopt);
    Status exec(const std::string& command, const Deadline& deadline = std::nullopt);
    Status startShell(const Deadline& deadline = std::nullopt);
    Status startSubsystem(const std::string& name, const Deadline& deadline = std::nullopt);
    // An environment variable for the command or shell started next: true
    // when the server took it, false when it refused it (as servers do for
    // names their configuration does not accept).
    Result<bool> setEnv(const std::string& name, const std::string& value, const Deadline& deadline = std::nullopt);

    // Up to `size` bytes of the stream; 0 at its end.
    Result<std::size_t> read(Stream stream, char* buffer, std::size_t size, const Deadline& deadline = std::nullopt);
    // Writes all of `data` to standard input; `stop` (with stopWrites) ends
    // the write early.
    using StopFlag = std::shared_ptr<std::atomic<bool>>;
    Status write(std::string data, const Deadline& deadline = std::nullopt, StopFlag stop = nullptr);
    Status sendEOF(const Deadline& deadline = std::nullopt, StopFlag stop = nullptr);
    // Sets `stop`, ending the writes and end-of-input that carry it.
    void stopWrites(const StopFlag& stop);
    Status windowChange(int columns, int rows);

    // Waits for the remote side to close the channel and gives how the
    // command ended. Output not read by then stays queued; a command whose
    // unread output fills the channel's window cannot end, so read first.
    Result<ExitStatus> waitExit(const Deadline& deadline = std::nullopt);
    // As waitExit; a non-zero exit status or a signal is an error.
    Status wait(const Deadline& deadline = std::nullopt);

    // Interrupts every pending call of this session and closes the channel in
    // the background. Idempotent.
    void close();

private:
    static Result<std::unique_ptr<Session>> openChannel(std::shared_ptr<IoLoop> loop,
                                                        std::shared_ptr<ChannelSlots> slots, const Deadline& deadline,
                                                        std::function<LIBSSH2_CHANNEL*(LIBSSH2_SESSION*)> opener);
    Session(std::shared_ptr<IoLoop> loop, std::shared_ptr<ChannelSlots> slots, std::shared_ptr<ChannelState> state);
    std::function<bool()> interruption(StopFlag stop = nullptr) const;
    Status request(int lane, bool pureWait, const Deadline& deadline, std::function<int(LIBSSH2_CHANNEL*)> call,
                   StopFlag stop = nullptr);

    const std::shared_ptr<IoLoop> loop_;
    const std::shared_ptr<ChannelSlots> slots_;
    const std::shared_ptr<ChannelState> state_;
    const std::uint64_t id_;
    std::atomic<bool> closed_{false};
};

// Success for an exit status of 0; an error for any other status or a signal.
Status exitStatusError(const ExitStatus& ending);

// The terminal-modes string of a pty request: (opcode, big-endian uint32)
// pairs and the closing TTY_OP_END.
std::string encodeTerminalModes(std::initializer_list<std::pair<unsigned char, std::uint32_t>> modes);

}  // namespace veltra::remote
