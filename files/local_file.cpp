/*
 * Wraps POSIX descriptors for the transfers and reports failures through localFileError. A
 * LocalFile owns its descriptor, with -1 meaning none, and moving hands it over so that it is
 * closed once. ExactSizeReader borrows a LocalFile, which must outlive it, and counts down the
 * announced size as it reads.
 */
#include "files/local_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace veltra::files {

LocalFile::~LocalFile() {
    if (fd_ >= 0) ::close(fd_);
}

LocalFile::LocalFile(LocalFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
    // Without this test, a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Result<LocalFile> LocalFile::openRead(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return localFileError("打开本地文件失败", errno);
    return LocalFile(fd);
}

Result<LocalFile> LocalFile::create(const std::string& path, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return localFileError("创建本地文件失败", errno);
    return LocalFile(fd);
}

Result<std::size_t> LocalFile::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        // An interrupted read delivered nothing, so it is simply repeated.
        if (errno != EINTR) return localFileError("读取本地文件失败", errno);
    }
}

Result<std::size_t> LocalFile::write(const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        // One call may take only part of the data: if 60 of 100 bytes went out, the next call
        // offers the remaining 40.
        const ssize_t n = ::write(fd_, data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return localFileError("写入本地文件失败", errno);
        if (n == 0) break;
        written += static_cast<std::size_t>(n);
    }
    return written;
}

Status LocalFile::sync() {
    if (::fsync(fd_) != 0) return localFileError("写入本地文件失败", errno);
    return {};
}

Status LocalFile::close() {
    // Cleared before closing, so the destructor cannot close the same number again, even after an
    // error. Unlike the destructor, this reports a failed close.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return localFileError("写入本地文件失败", errno);
    return {};
}

Error localFileChanged() { return Error("本地文件在上传过程中发生变化"); }

Result<std::size_t> ExactSizeReader::read(char* buffer, std::size_t size) {
    if (remaining_ == 0) {
        // The announced size has been sent: the file must end here.
        char extra = 0;
        auto n = file_.read(&extra, 1);
        if (!n) return n.error();
        if (*n == 0) return std::size_t{0};
        changed_ = true;
        return localFileChanged();
    }
    // Never asks for more than is left, so a file that grew is noticed by the one-byte probe above
    // and its extra bytes are not passed on.
    auto n = file_.read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining_)));
    if (!n) return n.error();
    if (*n == 0) {
        changed_ = true;
        return localFileChanged();
    }
    remaining_ -= *n;
    return *n;
}

}  // namespace veltra::files
