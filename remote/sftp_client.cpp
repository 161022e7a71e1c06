#include "remote/sftp_client.hpp"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <functional>
#include <utility>
#include <vector>

#include "remote/channel_slots.hpp"
#include "remote/io_loop.hpp"
#include "remote/remote_errors.hpp"

namespace veltra::remote {

// An open file or directory handle; touched only on the I/O thread.
struct SFTPHandle {
    LIBSSH2_SFTP_HANDLE* raw = nullptr;
};

// The SFTP instance as the I/O thread sees it: `raw` and `handles` are
// touched only there; `closing` interrupts the instance's pending calls.
struct SFTPState {
    LIBSSH2_SFTP* raw = nullptr;
    // Handles still open: the shutdown closes them, as libssh2 does not.
    std::vector<std::shared_ptr<SFTPHandle>> handles;
    std::atomic<bool> closing{false};
    std::uint64_t id = 0;
};

namespace {

constexpr std::size_t kPathBuffer = 8192;

QueueKey queueOf(const SFTPState& state) { return QueueKey{state.id, 1}; }

Error clientClosedError() { return Error("SFTP 会话已关闭", ErrorKind::ConnectionClosed); }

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

// Runs one request of the instance (or of one of its files) and gives its
// code. A status reply of the server is read inside the operation, before
// any other request of the instance can replace it.
// `statusReply` tells whether the server answered with a failure status.
Result<int> request(IoLoop& loop, const std::shared_ptr<SFTPState>& state, std::function<int(SFTPState&)> call,
                    bool ownsData = true, bool* statusReply = nullptr) {
    auto status = std::make_shared<unsigned long>(0);
    Operation op;
    op.key = queueOf(*state);
    op.ownsData = ownsData;
    op.interrupted = [state] { return state->closing.load(); };
    op.call = [state, status, call = std::move(call)] {
        if (state->raw == nullptr) return static_cast<int>(LIBSSH2_ERROR_CHANNEL_CLOSED);
        const int rc = call(*state);
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) *status = libssh2_sftp_last_error(state->raw);
        return rc;
    };
    auto done = loop.run(std::move(op));
    if (done) return done;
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

unsigned int lengthOf(std::string_view text) { return static_cast<unsigned int>(text.size()); }

}  // namespace

Error sftpStatusError(unsigned long status) {
    struct Known {
        unsigned long code;
        const char* text;
        const char* name;
    };
    static constexpr Known kKnown[] = {
        {LIBSSH2_FX_EOF, "end of file", "SSH_FX_EOF"},
        {LIBSSH2_FX_NO_SUCH_FILE, "no such file", "SSH_FX_NO_SUCH_FILE"},
        {LIBSSH2_FX_PERMISSION_DENIED, "permission denied", "SSH_FX_PERMISSION_DENIED"},
        {LIBSSH2_FX_FAILURE, "failure", "SSH_FX_FAILURE"},
        {LIBSSH2_FX_BAD_MESSAGE, "bad message", "SSH_FX_BAD_MESSAGE"},
        {LIBSSH2_FX_NO_CONNECTION, "no connection", "SSH_FX_NO_CONNECTION"},
        {LIBSSH2_FX_CONNECTION_LOST, "connection lost", "SSH_FX_CONNECTION_LOST"},
        {LIBSSH2_FX_OP_UNSUPPORTED, "operation unsupported", "SSH_FX_OP_UNSUPPORTED"},
        {LIBSSH2_FX_INVALID_HANDLE, "invalid handle", "SSH_FX_INVALID_HANDLE"},
        {LIBSSH2_FX_NO_SUCH_PATH, "no such path", "SSH_FX_NO_SUCH_PATH"},
        {LIBSSH2_FX_FILE_ALREADY_EXISTS, "file already exists", "SSH_FX_FILE_ALREADY_EXISTS"},
        {LIBSSH2_FX_WRITE_PROTECT, "write protected", "SSH_FX_WRITE_PROTECT"},
        {LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM, "no space on file system", "SSH_FX_NO_SPACE_ON_FILESYSTEM"},
        {LIBSSH2_FX_QUOTA_EXCEEDED, "quota exceeded", "SSH_FX_QUOTA_EXCEEDED"},
        {LIBSSH2_FX_DIR_NOT_EMPTY, "directory not empty", "SSH_FX_DIR_NOT_EMPTY"},
        {LIBSSH2_FX_NOT_A_DIRECTORY, "not a directory", "SSH_FX_NOT_A_DIRECTORY"},
        {LIBSSH2_FX_INVALID_FILENAME, "invalid file name", "SSH_FX_INVALID_FILENAME"},
        {LIBSSH2_FX_LINK_LOOP, "too many symbolic links", "SSH_FX_LINK_LOOP"},
    };
    ErrorKind kind = ErrorKind::Generic;
    if (status == LIBSSH2_FX_NO_SUCH_FILE || status == LIBSSH2_FX_NO_SUCH_PATH) kind = ErrorKind::NotFound;
    if (status == LIBSSH2_FX_PERMISSION_DENIED) kind = ErrorKind::PermissionDenied;
    if (status == LIBSSH2_FX_FILE_ALREADY_EXISTS) kind = ErrorKind::AlreadyExists;
    for (const Known& k : kKnown) {
        if (k.code == status) return Error(std::string("sftp: ") + k.text + " (" + k.name + ")", kind);
    }
    return Error("sftp: status " + std::to_string(status), kind);
}

Result<std::unique_ptr<SFTPClient>> SFTPClient::open(std::shared_ptr<IoLoop> loop, std::shared_ptr<ChannelSlots> slots,
                                                     const Deadline& deadline) {
    if (Status slot = slots->acquire(deadline); !slot) return slot.error();
    auto state = std::make_shared<SFTPState>();
    state->id = loop->newObjectID();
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
    auto target = std::make_shared<std::string>(kPathBuffer, '\0');
    bool statusReply = false;
    auto n = request(
        *loop_, state_,
        [p = std::string(path), target](SFTPState& s) {
            return libssh2_sftp_symlink_ex(s.raw, p.data(), lengthOf(p), target->data(), lengthOf(*target),
                                           LIBSSH2_SFTP_REALPATH);
        },
        true, &statusReply);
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
    auto attrs = std::make_shared<LIBSSH2_SFTP_ATTRIBUTES>();
    auto done = request(*loop_, state_, [p = std::string(path), type, attrs](SFTPState& s) {
        return libssh2_sftp_stat_ex(s.raw, p.data(), lengthOf(p), type, attrs.get());
    });
    if (!done) return done.error();
    return attributesOf(*attrs);
}

Result<SFTPAttributes> SFTPClient::stat(std::string_view path) { return statAs(path, LIBSSH2_SFTP_STAT); }

Result<SFTPAttributes> SFTPClient::lstat(std::string_view path) { return statAs(path, LIBSSH2_SFTP_LSTAT); }

Result<std::shared_ptr<SFTPHandle>> SFTPClient::openHandle(std::string_view path, unsigned long flags, int type) {
    auto handle = std::make_shared<SFTPHandle>();
    auto opened = request(*loop_, state_,
                          [p = std::string(path), flags, type, handle, session = loop_->session()](SFTPState& s) {
                              handle->raw = libssh2_sftp_open_ex(s.raw, p.data(), lengthOf(p), flags, 0, type);
                              if (handle->raw == nullptr) return libssh2_session_last_errno(session);
                              s.handles.push_back(handle);
                              return 0;
                          });
    if (!opened) return opened.error();
    return handle;
}

Result<std::vector<SFTPEntry>> SFTPClient::readDir(std::string_view path) {
    auto dir = openHandle(path, 0, LIBSSH2_SFTP_OPENDIR);
    if (!dir) return dir.error();

    // Each attempt takes every entry that has arrived; the name buffer lives
    // as long as the operation.
    struct Listing {
        std::vector<SFTPEntry> entries;
        std::string name = std::string(kPathBuffer, '\0');
    };
    auto listing = std::make_shared<Listing>();
    auto read = request(*loop_, state_, [h = *dir, listing](SFTPState&) {
        for (;;) {
            LIBSSH2_SFTP_ATTRIBUTES attrs{};
            const int n =
                libssh2_sftp_readdir_ex(h->raw, listing->name.data(), listing->name.size(), nullptr, 0, &attrs);
            if (n <= 0) return n;
            std::string name(listing->name.data(), static_cast<std::size_t>(n));
            if (name == "." || name == "..") continue;
            listing->entries.push_back(SFTPEntry{std::move(name), attributesOf(attrs)});
        }
    });
    auto closed = request(*loop_, state_, [h = *dir](SFTPState& s) { return closeHandle(s, h); });
    if (!read) return read.error();
    if (!closed) return closed.error();
    return std::move(listing->entries);
}

Status SFTPClient::makeDir(std::string_view path) {
    return asStatus(request(*loop_, state_, [p = std::string(path)](SFTPState& s) {
        return libssh2_sftp_mkdir_ex(s.raw, p.data(), lengthOf(p), LIBSSH2_SFTP_DEFAULT_MODE);
    }));
}

Status SFTPClient::removeFile(std::string_view path) {
    return asStatus(request(*loop_, state_, [p = std::string(path)](SFTPState& s) {
        return libssh2_sftp_unlink_ex(s.raw, p.data(), lengthOf(p));
    }));
}

Status SFTPClient::removeDir(std::string_view path) {
    return asStatus(request(*loop_, state_, [p = std::string(path)](SFTPState& s) {
        return libssh2_sftp_rmdir_ex(s.raw, p.data(), lengthOf(p));
    }));
}

Status SFTPClient::rename(std::string_view from, std::string_view to) {
    // Version 3 of the protocol, which OpenSSH speaks, sends no flags: the
    // server refuses a target that exists.
    return asStatus(request(*loop_, state_, [f = std::string(from), t = std::string(to)](SFTPState& s) {
        return libssh2_sftp_rename_ex(s.raw, f.data(), lengthOf(f), t.data(), lengthOf(t), 0);
    }));
}

Result<std::unique_ptr<SFTPFile>> SFTPClient::openRead(std::string_view path) {
    auto handle = openHandle(path, LIBSSH2_FXF_READ, LIBSSH2_SFTP_OPENFILE);
    if (!handle) return handle.error();
    return std::unique_ptr<SFTPFile>(new SFTPFile(loop_, state_, std::move(handle).value()));
}

SFTPFile::SFTPFile(std::shared_ptr<IoLoop> loop, std::shared_ptr<SFTPState> sftp, std::shared_ptr<SFTPHandle> handle)
    : loop_(std::move(loop)), sftp_(std::move(sftp)), handle_(std::move(handle)) {}

SFTPFile::~SFTPFile() { (void)close(); }

Status SFTPFile::seek(std::uint64_t offset) {
    if (closed_) return clientClosedError();
    return asStatus(request(*loop_, sftp_, [h = handle_, offset](SFTPState&) {
        libssh2_sftp_seek64(h->raw, offset);
        return 0;
    }));
}

Result<std::size_t> SFTPFile::read(char* buffer, std::size_t size) {
    if (closed_) return clientClosedError();
    auto n = request(
        *loop_, sftp_,
        [h = handle_, buffer, size](SFTPState&) { return static_cast<int>(libssh2_sftp_read(h->raw, buffer, size)); },
        false);
    if (!n) return n.error();
    return static_cast<std::size_t>(*n);
}

Status SFTPFile::close() {
    if (closed_) return {};
    closed_ = true;
    return asStatus(request(*loop_, sftp_, [h = handle_](SFTPState& s) { return closeHandle(s, h); }));
}

}  // namespace veltra::remote
