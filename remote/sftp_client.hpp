// An SFTP client on an open SSH connection: the "sftp" subsystem in a channel
// of its own, driven by the connection's I/O thread. The client and its open
// files share one queue, so their requests run one at a time, in order.
//
// Every request has the client's request limit (the command limit unless the
// caller gives another), counted from the call: a server that does not answer
// in time fails the call with ErrorKind::Timeout. A transfer's reads and
// writes are limited each on its own, not the transfer as a whole. After a
// time-out the client should be closed.
//
// Errors: a status reply of the server becomes an error whose text says what
// the status means, with ErrorKind::NotFound for "no such file" and "no such
// path", ErrorKind::PermissionDenied for "permission denied" and
// ErrorKind::AlreadyExists for "file already exists". An OpenSSH server
// answers an exclusive create of an existing file, a mkdir of an existing
// directory and a plain rename onto an existing target with the generic
// failure status.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "remote/deadline.hpp"
#include "remote/remote_errors.hpp"

namespace veltra::remote {

class ChannelSlots;
class IoLoop;
struct SFTPState;
struct SFTPHandle;

// Callers reading whole files pass buffers of this size: libssh2 keeps four
// times the buffer in flight, which is what makes reads fast over a delay.
inline constexpr std::size_t kSFTPReadBuffer = 1024 * 1024;

// The longest path a request may carry (Linux's PATH_MAX); longer ones are
// refused before anything is sent. Requests then stay far below the 32 KiB
// that an SSH channel takes in one packet, so none is ever sent in part.
inline constexpr std::size_t kMaxSFTPPath = 4096;

// Written data a file holds in flight, sent but not yet acknowledged by the
// server; a write waits while there is more.
inline constexpr std::size_t kSFTPWriteAhead = 8 * 1024 * 1024;

// An entry's information as Stat or Lstat give it.
struct SFTPAttributes {
    std::uint64_t size = 0;
    std::uint32_t permissions = 0;  // the file-type bits and the mode bits
    std::int64_t modifiedAt = 0;    // seconds since the epoch

    std::uint32_t fileType() const { return permissions & 0170000U; }
    std::uint32_t mode() const { return permissions & 07777U; }
    bool isDir() const { return fileType() == 0040000U; }
    bool isSymlink() const { return fileType() == 0120000U; }
    bool isRegular() const { return fileType() == 0100000U; }
};

struct SFTPEntry {
    std::string name;
    SFTPAttributes attributes;
};

// How openWrite opens a file: `create` makes a missing file (with the mode
// given, less the server's umask), `exclusive` with it refuses an existing
// one, `truncate` empties an existing one, `append` writes at the file's end.
struct SFTPWriteFlags {
    bool create = true;
    bool exclusive = false;
    bool truncate = false;
    bool append = false;
};

// The error for an SFTP status code (2 and 10 are NotFound, 3 PermissionDenied).
Error sftpStatusError(unsigned long status);

class SFTPFile;

// Thread-safe: any method may be called from any thread; close() from another
// thread ends the calls that wait.
class SFTPClient {
public:
    // Waits for a channel slot, opens the channel and starts the subsystem,
    // all before the deadline; `requestLimit` limits each later request.
    // With `spare`, it takes a slot only when more than `spare` are free,
    // failing at once otherwise (ChannelSlots::acquireSpare).
    static Result<std::unique_ptr<SFTPClient>> open(std::shared_ptr<IoLoop> loop, std::shared_ptr<ChannelSlots> slots,
                                                    const Deadline& deadline,
                                                    std::chrono::milliseconds requestLimit = kCommandTimeout,
                                                    std::optional<int> spare = std::nullopt);
    ~SFTPClient();
    SFTPClient(const SFTPClient&) = delete;
    SFTPClient& operator=(const SFTPClient&) = delete;

    // The server's canonical absolute path (links resolved).
    Result<std::string> realPath(std::string_view path);
    // Follows a final symbolic link.
    Result<SFTPAttributes> stat(std::string_view path);
    // Does not follow a final symbolic link.
    Result<SFTPAttributes> lstat(std::string_view path);
    // Every entry but "." and "..", in the server's order.
    Result<std::vector<SFTPEntry>> readDir(std::string_view path);
    // Without a mode the server's default (0777) applies; the server's umask
    // applies to either.
    Status makeDir(std::string_view path, std::optional<std::uint32_t> mode = std::nullopt);
    Status removeFile(std::string_view path);
    Status removeDir(std::string_view path);
    // Sets the permission bits (07777) of the entry a path names, following links.
    Status setPermissions(std::string_view path, std::uint32_t mode);
    // The plain rename request, which never replaces an existing target.
    Status rename(std::string_view from, std::string_view to);
    // The "posix-rename@openssh.com" extension: replaces an existing target
    // in one step. It runs in an SFTP channel of its own for the one request
    // (libssh2 has no call for it), so it needs a free channel slot.
    Status posixRename(std::string_view from, std::string_view to);
    Result<std::unique_ptr<SFTPFile>> openRead(std::string_view path);
    // Opens for writing from offset 0 (or at the end with `append`); a
    // created file gets `mode` less the server's umask.
    Result<std::unique_ptr<SFTPFile>> openWrite(std::string_view path, SFTPWriteFlags flags, std::uint32_t mode = 0644);

    // Interrupts every waiting call, then shuts the subsystem down and closes
    // its channel in the background. Idempotent; the connection stays open.
    void close();

private:
    friend class SFTPFile;
    SFTPClient(std::shared_ptr<IoLoop> loop, std::shared_ptr<ChannelSlots> slots, std::shared_ptr<SFTPState> state);
    Result<SFTPAttributes> statAs(std::string_view path, int type);
    Result<std::unique_ptr<SFTPFile>> openFile(std::string_view path, unsigned long flags, std::uint32_t mode);
    Result<std::shared_ptr<SFTPHandle>> openHandle(std::string_view path, unsigned long flags, std::uint32_t mode,
                                                   int type);

    const std::shared_ptr<IoLoop> loop_;
    const std::shared_ptr<ChannelSlots> slots_;
    const std::shared_ptr<SFTPState> state_;
    std::atomic<bool> closed_{false};
};

// A remote file open for reading or writing. It may outlive its client; it
// fails once the client has been closed.
// Not thread-safe: one thread at a time uses a file (its client may be closed
// from any thread).
class SFTPFile {
public:
    ~SFTPFile();
    SFTPFile(const SFTPFile&) = delete;
    SFTPFile& operator=(const SFTPFile&) = delete;

    // Moves the read position; read-ahead for the old position is dropped.
    // (For reading, or before the first write: it would drop writes not yet
    // acknowledged.) A file open for writing writes from there on.
    Status seek(std::uint64_t offset);
    // Up to `size` bytes into `buffer`; 0 at the end of the file. Many reads
    // stay in flight between calls (see kSFTPReadBuffer).
    Result<std::size_t> read(char* buffer, std::size_t size);

    // Appends `data` to what the file has been given, in order. The writes
    // are pipelined: a call returns once its data is on its way and less than
    // kSFTPWriteAhead waits for the server's acknowledgement, so a refusal by
    // the server (a full disk, say) may be reported by a later write, by
    // flush or by close. After a failure every later write fails with it.
    Status write(std::string data);
    // Waits until the server has acknowledged every write.
    Status flush();

    // The open file's attributes (fstat); the size shows written data only
    // once it is acknowledged, so flush first.
    Result<SFTPAttributes> stat();
    // Sets the open file's permission bits, 07777 (fsetstat).
    Status setPermissions(std::uint32_t mode);

    // Flushes, then closes the handle; gives the first failure of the two.
    // Also done (without the result) by the destructor.
    Status close();

private:
    friend class SFTPClient;
    SFTPFile(std::shared_ptr<IoLoop> loop, std::shared_ptr<SFTPState> sftp, std::shared_ptr<SFTPHandle> handle);

    const std::shared_ptr<IoLoop> loop_;
    const std::shared_ptr<SFTPState> sftp_;
    const std::shared_ptr<SFTPHandle> handle_;
    bool closed_ = false;
};

}  // namespace veltra::remote
