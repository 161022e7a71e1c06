#include "remote/sftp_client.hpp"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "remote/channel_slots.hpp"
#include "remote/io_loop.hpp"
#include "remote/raw_sftp.hpp"
#include "remote/session.hpp"
#include "remote/sftp_packets.hpp"

namespace veltra::remote {

// An open file or directory handle; touched only on the I/O thread.
struct SFTPHandle {
    LIBSSH2_SFTP_HANDLE* raw = nullptr;
    bool writable = false;
    // Pipelined writes: libssh2 must be handed everything it has not yet
    // reported acknowledged again on every call, so the bytes from
    // `returned` on stay here until then.
    std::string pending;
    std::size_t returned = 0;
    // libssh2's next write call starts by taking in all it is handed (it
    // does unless the last call ended waiting for an acknowledgement).
    bool writerIdle = true;
    // A failure that the call which met it could not report (it had bytes to
    // give), or that a later call must report again: a libssh2 code and the
    // server's status.
    int failedCode = 0;
    unsigned long failedStatus = 0;
};

// The SFTP instance as the I/O thread sees it: `raw` and `handles` are
// touched only there; `closing` interrupts the instance's pending calls.
struct SFTPState {
    LIBSSH2_SFTP* raw = nullptr;
    // Handles still open: the shutdown closes them, as libssh2 does not.
    std::vector<std::shared_ptr<SFTPHandle>> handles;
    std::atomic<bool> closing{false};
    std::uint64_t id = 0;
    std::chrono::milliseconds requestLimit = kCommandTimeout;
};

namespace {

constexpr std::size_t kPathBuffer = 8192;
// The most one read hands back (the caller's buffer may be larger).
constexpr std::size_t kLargestRead = 16 * 1024 * 1024;
// Written bytes already acknowledged are dropped from the front of the
// pending buffer once there are this many and they are its larger part.
constexpr std::size_t kCompactAfter = 1024 * 1024;
constexpr std::string_view kPosixRename = "posix-rename@openssh.com";

QueueKey queueOf(const SFTPState& state) { return QueueKey{state.id, 1}; }

Error clientClosedError() { return Error("SFTP 会话已关闭", ErrorKind::ConnectionClosed); }

Status checkPath(std::string_view path) {
    if (path.size() <= kMaxSFTPPath) return {};
    return Error("路径过长（超过 " + std::to_string(kMaxSFTPPath) + " 字节）", ErrorKind::InvalidArgument);
}

// Closes a handle (I/O thread); it is forgotten once the close has ended,
// however it ended.
int closeHandle(SFTPState& state, std::shared_ptr<SFTPHandle> handle) {
    if (handle->raw == nullptr) return 0;
    const int rc = libssh2_sftp_close_handle(handle->raw);
    if (rc == LIBSSH2_ERROR_EAGAIN) return rc;
    handle->raw = nullptr;
    std::erase(state.handles, handle);
    return rc;
}

// Closes the handles left open, shuts the instance down and frees its
// channel on the I/O thread, then gives the channel slot back. Queued behind
// the instance's own requests.
void postTeardown(IoLoop& loop, std::shared_ptr<SFTPState> state, std::shared_ptr<ChannelSlots> slots) {
    Operation op;
    op.key = queueOf(*state);
    op.pureWait = true;
    op.call = [state] {
        if (state->raw == nullptr) return 0;
        while (!state->handles.empty()) {
            if (closeHandle(*state, state->handles.back()) == LIBSSH2_ERROR_EAGAIN) return LIBSSH2_ERROR_EAGAIN;
        }
        const int rc = libssh2_sftp_shutdown(state->raw);
        if (rc == LIBSSH2_ERROR_EAGAIN) return rc;
        state->raw = nullptr;
        return 0;
    };
    op.afterwards = [slots](IoLoop&, int) { slots->release(); };
    if (!loop.post(std::move(op))) slots->release();
}

// One call of a request on the I/O thread. It may set the server's status
// itself; otherwise a failed request's status is read from the instance.
using Call = std::function<int(SFTPState&, unsigned long& status)>;

// Runs one request of the instance (or of one of its files) within the
// request limit and gives its code. `statusReply` tells whether the server
// answered with a failure status.
Result<int> request(IoLoop& loop, const std::shared_ptr<SFTPState>& state, Call call, bool* statusReply = nullptr) {
    auto status = std::make_shared<unsigned long>(LIBSSH2_FX_OK);
    Operation op;
    op.key = queueOf(*state);
    op.deadline = deadlineAfter(state->requestLimit);
    op.interrupted = [state] { return state->closing.load(); };
    op.call = [state, status, call = std::move(call)] {
        if (state->raw == nullptr) return static_cast<int>(LIBSSH2_ERROR_CHANNEL_CLOSED);
        const int rc = call(*state, *status);
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && *status == LIBSSH2_FX_OK) {
            *status = libssh2_sftp_last_error(state->raw);
        }
        return rc;
    };
    auto done = loop.run(std::move(op));
    if (done) return done;
    // Timed out: the call may still be running, so nothing it writes is read.
    if (done.error().is(ErrorKind::Timeout)) return sftpTimeoutError(state->requestLimit);
    if (statusReply != nullptr) *statusReply = *status != LIBSSH2_FX_OK;
    if (*status != LIBSSH2_FX_OK) return sftpStatusError(*status);
    if (state->closing.load()) return clientClosedError();
    return done.error();
}

Status asStatus(const Result<int>& r) {
    if (!r) return r.error();
    return {};
}

SFTPAttributes attributesOf(const LIBSSH2_SFTP_ATTRIBUTES& a) {
    SFTPAttributes out;
    if ((a.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0) out.size = a.filesize;
    if ((a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0) out.permissions = static_cast<std::uint32_t>(a.permissions);
    if ((a.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) != 0) out.modifiedAt = static_cast<std::int64_t>(a.mtime);
    return out;
}

LIBSSH2_SFTP_ATTRIBUTES permissionsOnly(std::uint32_t mode) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    attrs.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
    attrs.permissions = mode & 07777U;
    return attrs;
}

unsigned int lengthOf(std::string_view text) { return static_cast<unsigned int>(text.size()); }

int failWith(int code, unsigned long failedStatus, unsigned long& status) {
    status = failedStatus;
    return code;
}

// Remembers a failure of the handle's reads or writes for later calls.
void remember(SFTPHandle& h, SFTPState& s, int code) {
    h.failedCode = code;
    h.failedStatus = code == LIBSSH2_ERROR_SFTP_PROTOCOL ? libssh2_sftp_last_error(s.raw) : LIBSSH2_FX_OK;
}

// Gives libssh2's pipelined writes of the handle everything pending and
// collects acknowledgements (I/O thread). Done once all that was given is
// on its way and at most kSFTPWriteAhead waits for acknowledgement, or, with
// `drain`, once everything is acknowledged.
int pumpWrites(SFTPHandle& h, SFTPState& s, bool drain, unsigned long& status) {
    if (h.failedCode != 0) return failWith(h.failedCode, h.failedStatus, status);
    bool tookIn = false;  // a call of this pump has taken in everything pending
    for (;;) {
        const bool startedIdle = h.writerIdle;
        const ssize_t rc = libssh2_sftp_write(h.raw, h.pending.data() + h.returned, h.pending.size() - h.returned);
        tookIn = tookIn || startedIdle;
        if (rc == LIBSSH2_ERROR_EAGAIN) {
            h.writerIdle = false;
            break;
        }
        h.writerIdle = true;
        if (rc < 0) {
            remember(h, s, static_cast<int>(rc));
            h.pending.clear();
            h.returned = 0;
            return failWith(h.failedCode, h.failedStatus, status);
        }
        if (rc == 0) {
            if (tookIn) break;
            continue;  // the next call starts idle
        }
        h.returned += static_cast<std::size_t>(rc);
        if (h.returned == h.pending.size()) {
            h.pending.clear();
            h.returned = 0;
        } else if (h.returned >= kCompactAfter && 2 * h.returned >= h.pending.size()) {
            h.pending.erase(0, h.returned);
            h.returned = 0;
        }
    }
    const std::size_t waiting = h.pending.size() - h.returned;
    const bool done = drain ? waiting == 0 : tookIn && waiting <= kSFTPWriteAhead;
    return done ? 0 : LIBSSH2_ERROR_EAGAIN;
}

}  // namespace

Error sftpStatusError(unsigned long status) {
    struct Known {
        unsigned long code;
        const char* text;
    };
    static constexpr Known kKnown[] = {
        {LIBSSH2_FX_EOF, "已到文件末尾"},
        {LIBSSH2_FX_NO_SUCH_FILE, "文件或文件夹不存在"},
        {LIBSSH2_FX_PERMISSION_DENIED, "没有权限"},
        {LIBSSH2_FX_FAILURE, "服务器未能完成操作"},
        {LIBSSH2_FX_BAD_MESSAGE, "服务器无法理解请求"},
        {LIBSSH2_FX_NO_CONNECTION, "SFTP 连接已断开"},
        {LIBSSH2_FX_CONNECTION_LOST, "SFTP 连接已断开"},
        {LIBSSH2_FX_OP_UNSUPPORTED, "服务器不支持该操作"},
        {LIBSSH2_FX_INVALID_HANDLE, "文件句柄无效"},
        {LIBSSH2_FX_NO_SUCH_PATH, "路径不存在"},
        {LIBSSH2_FX_FILE_ALREADY_EXISTS, "文件已存在"},
        {LIBSSH2_FX_WRITE_PROTECT, "文件系统为只读"},
        {LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM, "磁盘空间不足"},
        {LIBSSH2_FX_QUOTA_EXCEEDED, "超出磁盘配额"},
        {LIBSSH2_FX_DIR_NOT_EMPTY, "文件夹不为空"},
        {LIBSSH2_FX_NOT_A_DIRECTORY, "不是文件夹"},
        {LIBSSH2_FX_INVALID_FILENAME, "文件名无效"},
        {LIBSSH2_FX_LINK_LOOP, "符号链接层数过多"},
    };
    ErrorKind kind = ErrorKind::Generic;
    if (status == LIBSSH2_FX_NO_SUCH_FILE || status == LIBSSH2_FX_NO_SUCH_PATH) kind = ErrorKind::NotFound;
    if (status == LIBSSH2_FX_PERMISSION_DENIED) kind = ErrorKind::PermissionDenied;
    if (status == LIBSSH2_FX_FILE_ALREADY_EXISTS) kind = ErrorKind::AlreadyExists;
    for (const Known& k : kKnown) {
        if (k.code == status) return Error(k.text, kind);
    }
    return Error("SFTP 服务器返回了未知的状态码 " + std::to_string(status), kind);
}

Result<std::unique_ptr<SFTPClient>> SFTPClient::open(std::shared_ptr<IoLoop> loop, std::shared_ptr<ChannelSlots> slots,
                                                     const Deadline& deadline, std::chrono::milliseconds requestLimit,
                                                     std::optional<int> spare) {
    if (Status slot = spare ? slots->acquireSpare(*spare) : slots->acquire(deadline); !slot) return slot.error();
    auto state = std::make_shared<SFTPState>();
    state->id = loop->newObjectID();
    state->requestLimit = requestLimit;
    Operation op;
    op.key = kSessionQueue;
    op.deadline = deadline;
    op.call = [state, session = loop->session()] {
        LIBSSH2_SFTP* sftp = libssh2_sftp_init(session);
        if (sftp == nullptr) return libssh2_session_last_errno(session);
        state->raw = sftp;
        return 0;
    };
    // Started after its caller gave up: shut it down again.
    op.afterwards = [state, slots](IoLoop& l, int) {
        if (state->raw != nullptr) {
            postTeardown(l, state, slots);
        } else {
            slots->release();
        }
    };
    bool abandoned = false;
    auto started = loop->run(std::move(op), &abandoned);
    if (!started) {
        if (!abandoned) slots->release();
        return started.error();
    }
    return std::unique_ptr<SFTPClient>(new SFTPClient(std::move(loop), std::move(slots), std::move(state)));
}

SFTPClient::SFTPClient(std::shared_ptr<IoLoop> loop, std::shared_ptr<ChannelSlots> slots,
                       std::shared_ptr<SFTPState> state)
    : loop_(std::move(loop)), slots_(std::move(slots)), state_(std::move(state)) {}

SFTPClient::~SFTPClient() { close(); }

void SFTPClient::close() {
    if (closed_.exchange(true)) return;
    state_->closing = true;
    loop_->nudge();
    postTeardown(*loop_, state_, slots_);
}

Result<std::string> SFTPClient::realPath(std::string_view path) {
    if (Status ok = checkPath(path); !ok) return ok.error();
    auto target = std::make_shared<std::string>(kPathBuffer, '\0');
    bool statusReply = false;
    auto n = request(
        *loop_, state_,
        [p = std::string(path), target](SFTPState& s, unsigned long&) {
            return libssh2_sftp_symlink_ex(s.raw, p.data(), lengthOf(p), target->data(), lengthOf(*target),
                                           LIBSSH2_SFTP_REALPATH);
        },
        &statusReply);
    if (!n && statusReply) {
        // libssh2 1.10 as patched in Debian 12 gives the request id in place
        // of the status of a failed realpath; an lstat of the same path
        // fails for the same reason and reports it faithfully.
        auto probe = lstat(path);
        return probe ? sftpStatusError(LIBSSH2_FX_FAILURE) : probe.error();
    }
    if (!n) return n.error();
    target->resize(static_cast<std::size_t>(*n));
    return std::move(*target);
}

Result<SFTPAttributes> SFTPClient::statAs(std::string_view path, int type) {
    if (Status ok = checkPath(path); !ok) return ok.error();
    auto attrs = std::make_shared<LIBSSH2_SFTP_ATTRIBUTES>();
    auto done = request(*loop_, state_, [p = std::string(path), type, attrs](SFTPState& s, unsigned long&) {
        return libssh2_sftp_stat_ex(s.raw, p.data(), lengthOf(p), type, attrs.get());
    });
    if (!done) return done.error();
    return attributesOf(*attrs);
}

Result<SFTPAttributes> SFTPClient::stat(std::string_view path) { return statAs(path, LIBSSH2_SFTP_STAT); }

Result<SFTPAttributes> SFTPClient::lstat(std::string_view path) { return statAs(path, LIBSSH2_SFTP_LSTAT); }

Status SFTPClient::setPermissions(std::string_view path, std::uint32_t mode) {
    if (Status ok = checkPath(path); !ok) return ok;
    return asStatus(request(*loop_, state_, [p = std::string(path), mode](SFTPState& s, unsigned long&) {
        LIBSSH2_SFTP_ATTRIBUTES attrs = permissionsOnly(mode);
        return libssh2_sftp_stat_ex(s.raw, p.data(), lengthOf(p), LIBSSH2_SFTP_SETSTAT, &attrs);
    }));
}

Result<std::shared_ptr<SFTPHandle>> SFTPClient::openHandle(std::string_view path, unsigned long flags,
                                                           std::uint32_t mode, int type) {
    if (Status ok = checkPath(path); !ok) return ok.error();
    auto handle = std::make_shared<SFTPHandle>();
    handle->writable = (flags & LIBSSH2_FXF_WRITE) != 0;
    auto opened = request(
        *loop_, state_,
        [p = std::string(path), flags, mode, type, handle, session = loop_->session()](SFTPState& s, unsigned long&) {
            handle->raw = libssh2_sftp_open_ex(s.raw, p.data(), lengthOf(p), flags, static_cast<long>(mode), type);
            if (handle->raw == nullptr) return libssh2_session_last_errno(session);
            s.handles.push_back(handle);
            return 0;
        });
    if (!opened) return opened.error();
    return handle;
}

Result<std::vector<SFTPEntry>> SFTPClient::readDir(std::string_view path) {
    if (Status ok = checkPath(path); !ok) return ok.error();
    if (closed_.load()) return clientClosedError();
    // On a channel of its own, with many requests in flight; the whole
    // listing has one request limit.
    const Deadline deadline = deadlineAfter(state_->requestLimit);
    const auto fail = [this](const Error& e) -> Error {
        return e.is(ErrorKind::Timeout) ? sftpTimeoutError(state_->requestLimit) : e;
    };
    auto channel = Session::open(loop_, slots_, deadline);
    if (!channel) return fail(channel.error());
    if (auto started = startRawSFTP(**channel, deadline); !started) return fail(started.error());
    auto listed = listDirectory(**channel, path, deadline);
    if (!listed) return fail(listed.error());
    return listed;
}

Status SFTPClient::makeDir(std::string_view path, std::optional<std::uint32_t> mode) {
    if (Status ok = checkPath(path); !ok) return ok;
    const long sent = mode ? static_cast<long>(*mode & 07777U) : LIBSSH2_SFTP_DEFAULT_MODE;
    return asStatus(request(*loop_, state_, [p = std::string(path), sent](SFTPState& s, unsigned long&) {
        return libssh2_sftp_mkdir_ex(s.raw, p.data(), lengthOf(p), sent);
    }));
}

Status SFTPClient::removeFile(std::string_view path) {
    if (Status ok = checkPath(path); !ok) return ok;
    return asStatus(request(*loop_, state_, [p = std::string(path)](SFTPState& s, unsigned long&) {
        return libssh2_sftp_unlink_ex(s.raw, p.data(), lengthOf(p));
    }));
}

Status SFTPClient::removeDir(std::string_view path) {
    if (Status ok = checkPath(path); !ok) return ok;
    return asStatus(request(*loop_, state_, [p = std::string(path)](SFTPState& s, unsigned long&) {
        return libssh2_sftp_rmdir_ex(s.raw, p.data(), lengthOf(p));
    }));
}

Status SFTPClient::rename(std::string_view from, std::string_view to) {
    if (Status ok = checkPath(from); !ok) return ok;
    if (Status ok = checkPath(to); !ok) return ok;
    // Version 3 of the protocol, which OpenSSH speaks, sends no flags: the
    // server refuses a target that exists.
    return asStatus(request(*loop_, state_, [f = std::string(from), t = std::string(to)](SFTPState& s, unsigned long&) {
        return libssh2_sftp_rename_ex(s.raw, f.data(), lengthOf(f), t.data(), lengthOf(t), 0);
    }));
}

Status SFTPClient::posixRename(std::string_view from, std::string_view to) {
    if (Status ok = checkPath(from); !ok) return ok;
    if (Status ok = checkPath(to); !ok) return ok;
    if (closed_.load()) return clientClosedError();
    const Deadline deadline = deadlineAfter(state_->requestLimit);
    const auto fail = [this](const Error& e) -> Status {
        return e.is(ErrorKind::Timeout) ? sftpTimeoutError(state_->requestLimit) : e;
    };
    auto channel = Session::open(loop_, slots_, deadline);
    if (!channel) return fail(channel.error());
    Session& c = **channel;
    auto extensions = startRawSFTP(c, deadline);
    if (!extensions) return fail(extensions.error());
    if (std::find(extensions->begin(), extensions->end(), kPosixRename) == extensions->end()) {
        return Error("服务器不支持 posix-rename 扩展");
    }
    constexpr std::uint32_t kRequestID = 1;
    if (Status sent = c.write(sftpPackets::extended(kRequestID, kPosixRename, {from, to}), deadline); !sent) {
        return fail(sent.error());
    }
    auto reply = readSFTPPacket(c, deadline);
    if (!reply) return fail(reply.error());
    const auto code = sftpPackets::statusCode(*reply, kRequestID);
    if (!code) return Error("SFTP 服务器的应答无效");
    if (*code != LIBSSH2_FX_OK) return sftpStatusError(*code);
    return {};
}

Result<std::unique_ptr<SFTPFile>> SFTPClient::openFile(std::string_view path, unsigned long flags, std::uint32_t mode) {
    auto handle = openHandle(path, flags, mode, LIBSSH2_SFTP_OPENFILE);
    if (!handle) return handle.error();
    return std::unique_ptr<SFTPFile>(new SFTPFile(loop_, state_, std::move(handle).value()));
}

Result<std::unique_ptr<SFTPFile>> SFTPClient::openRead(std::string_view path) {
    return openFile(path, LIBSSH2_FXF_READ, 0);
}

Result<std::unique_ptr<SFTPFile>> SFTPClient::openWrite(std::string_view path, SFTPWriteFlags flags,
                                                        std::uint32_t mode) {
    unsigned long sent = LIBSSH2_FXF_WRITE;
    if (flags.create) sent |= LIBSSH2_FXF_CREAT;
    if (flags.exclusive) sent |= LIBSSH2_FXF_EXCL;
    if (flags.truncate) sent |= LIBSSH2_FXF_TRUNC;
    if (flags.append) sent |= LIBSSH2_FXF_APPEND;
    return openFile(path, sent, mode & 07777U);
}

SFTPFile::SFTPFile(std::shared_ptr<IoLoop> loop, std::shared_ptr<SFTPState> sftp, std::shared_ptr<SFTPHandle> handle)
    : loop_(std::move(loop)), sftp_(std::move(sftp)), handle_(std::move(handle)) {}

SFTPFile::~SFTPFile() { (void)close(); }

Status SFTPFile::seek(std::uint64_t offset) {
    if (closed_) return clientClosedError();
    return asStatus(request(*loop_, sftp_, [h = handle_, offset](SFTPState&, unsigned long&) {
        libssh2_sftp_seek64(h->raw, offset);
        h->failedCode = 0;
        return 0;
    }));
}

Result<std::size_t> SFTPFile::read(char* buffer, std::size_t size) {
    if (closed_) return clientClosedError();
    size = std::min(size, kLargestRead);
    // Read into a buffer of the operation's own (it may outlive a call that
    // timed out), filled with whatever has arrived; copied out at the end.
    std::shared_ptr<char[]> chunk(new char[size]);
    // One call takes everything that has arrived. libssh2 keeps where a read
    // stopped waiting in the SFTP instance, not in the file, so the request
    // ends with the call that gives data (which leaves the instance idle),
    // never with one that stopped waiting: the next read, maybe of another
    // file of this client, then starts afresh.
    auto n = request(*loop_, sftp_, [h = handle_, chunk, size](SFTPState& s, unsigned long& status) {
        if (h->failedCode != 0) return failWith(h->failedCode, h->failedStatus, status);
        const ssize_t rc = libssh2_sftp_read(h->raw, chunk.get(), size);
        if (rc >= 0) return static_cast<int>(rc);  // what arrived; 0 at the end of the file
        if (rc == LIBSSH2_ERROR_EAGAIN) return LIBSSH2_ERROR_EAGAIN;
        remember(*h, s, static_cast<int>(rc));
        return failWith(h->failedCode, h->failedStatus, status);
    });
    if (!n) return n.error();
    const auto got = static_cast<std::size_t>(*n);
    std::copy_n(chunk.get(), got, buffer);
    return got;
}

Status SFTPFile::write(std::string data) {
    if (closed_) return clientClosedError();
    auto given = std::make_shared<std::string>(std::move(data));
    return asStatus(request(*loop_, sftp_, [h = handle_, given](SFTPState& s, unsigned long& status) {
        if (h->failedCode != 0) return failWith(h->failedCode, h->failedStatus, status);
        if (!given->empty()) {
            h->pending.append(*given);
            given->clear();
            given->shrink_to_fit();
        }
        return pumpWrites(*h, s, false, status);
    }));
}

Status SFTPFile::flush() {
    if (closed_) return clientClosedError();
    return asStatus(request(*loop_, sftp_, [h = handle_](SFTPState& s, unsigned long& status) {
        if (!h->writable) return 0;
        return pumpWrites(*h, s, true, status);
    }));
}

Result<SFTPAttributes> SFTPFile::stat() {
    if (closed_) return clientClosedError();
    auto attrs = std::make_shared<LIBSSH2_SFTP_ATTRIBUTES>();
    auto done = request(*loop_, sftp_, [h = handle_, attrs](SFTPState&, unsigned long&) {
        return libssh2_sftp_fstat_ex(h->raw, attrs.get(), 0);
    });
    if (!done) return done.error();
    return attributesOf(*attrs);
}

Status SFTPFile::setPermissions(std::uint32_t mode) {
    if (closed_) return clientClosedError();
    return asStatus(request(*loop_, sftp_, [h = handle_, mode](SFTPState&, unsigned long&) {
        LIBSSH2_SFTP_ATTRIBUTES attrs = permissionsOnly(mode);
        return libssh2_sftp_fstat_ex(h->raw, &attrs, 1);
    }));
}

Status SFTPFile::close() {
    if (closed_) return {};
    Status flushed = flush();
    closed_ = true;
    Status closedHandle =
        asStatus(request(*loop_, sftp_, [h = handle_](SFTPState& s, unsigned long&) { return closeHandle(s, h); }));
    return flushed ? closedHandle : flushed;
}

}  // namespace veltra::remote
