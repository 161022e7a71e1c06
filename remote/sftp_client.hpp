// An SFTP client on an open SSH connection: the "sftp" subsystem in a channel
// of its own, driven by the connection's I/O thread. The client and its open
// files share one queue, so their requests run one at a time, in order.
//
// Errors: a status reply of the server becomes an error whose text names the
// status, with ErrorKind::NotFound for "no such file" and "no such path" and
// ErrorKind::PermissionDenied for "permission denied".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "remote/deadline.hpp"

namespace veltra::remote {

class ChannelSlots;
class IoLoop;
struct SFTPState;
struct SFTPHandle;

// Callers reading whole files pass buffers of this size: libssh2 keeps four
// times the buffer in flight, which is what makes reads fast over a delay.
inline constexpr std::size_t kSFTPReadBuffer = 1024 * 1024;

// An entry's information as Stat or Lstat give it.
struct SFTPAttributes {
    std::uint64_t size = 0;
    std::uint32_t permissions = 0;  // the file-type bits and the mode bits
    std::int64_t modifiedAt = 0;    // seconds since the epoch

    std::uint32_t fileType() const { return permissions & 0170000U; }
    bool isDir() const { return fileType() == 0040000U; }
    bool isSymlink() const { return fileType() == 0120000U; }
    bool isRegular() const { return fileType() == 0100000U; }
};

struct SFTPEntry {
    std::string name;
    SFTPAttributes attributes;
};

// The error for an SFTP status code (2 and 10 are NotFound, 3 PermissionDenied).
Error sftpStatusError(unsigned long status);

class SFTPFile;

// Thread-safe: any method may be called from any thread; close() from another
// thread ends the calls that wait.
class SFTPClient {
public:
    // Waits for a channel slot, opens the channel and starts the subsystem,
    // all before the deadline.
    static Result<std::unique_ptr<SFTPClient>> open(std::shared_ptr<IoLoop> loop, std::shared_ptr<ChannelSlots> slots,
                                                    const Deadline& deadline);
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
    // No attributes are sent: the server's defaults and umask apply.
    Status makeDir(std::string_view path);
    Status removeFile(std::string_view path);
    Status removeDir(std::string_view path);
    // The plain rename request, which never replaces an existing target.
    Status rename(std::string_view from, std::string_view to);
    Result<std::unique_ptr<SFTPFile>> openRead(std::string_view path);

    // Interrupts every waiting call, then shuts the subsystem down and closes
    // its channel in the background. Idempotent; the connection stays open.
    void close();

private:
    friend class SFTPFile;
    SFTPClient(std::shared_ptr<IoLoop> loop, std::shared_ptr<ChannelSlots> slots, std::shared_ptr<SFTPState> state);
    Result<SFTPAttributes> statAs(std::string_view path, int type);
    Result<std::shared_ptr<SFTPHandle>> openHandle(std::string_view path, unsigned long flags, int type);

    const std::shared_ptr<IoLoop> loop_;
    const std::shared_ptr<ChannelSlots> slots_;
    const std::shared_ptr<SFTPState> state_;
    std::atomic<bool> closed_{false};
};

// A remote file open for reading. It may outlive its client; it fails once
// the client has been closed.
// Not thread-safe: one thread at a time uses a file (its client may be closed
// from any thread).
class SFTPFile {
public:
    ~SFTPFile();
    SFTPFile(const SFTPFile&) = delete;
    SFTPFile& operator=(const SFTPFile&) = delete;

    // Moves the read position; read-ahead for the old position is dropped.
    Status seek(std::uint64_t offset);
    // Up to `size` bytes into `buffer`; 0 at the end of the file.
    Result<std::size_t> read(char* buffer, std::size_t size);
    // Closes the handle; also done by the destructor.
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
