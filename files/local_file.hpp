// Local files as the transfers use them: a descriptor that closes when it
// goes, with errors in the user's words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/os_error.hpp"
#include "common/result.hpp"

namespace veltra::files {

// Not thread-safe.
class LocalFile {
public:
    LocalFile() = default;
    ~LocalFile();
    LocalFile(LocalFile&& other) noexcept;
    LocalFile& operator=(LocalFile&& other) noexcept;
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    static Result<LocalFile> openRead(const std::string& path);
    // Write-only, created or truncated, with the permission bits given.
    static Result<LocalFile> create(const std::string& path, unsigned mode);

    // Up to `size` bytes; 0 at the end of the file.
    Result<std::size_t> read(char* buffer, std::size_t size);
    // Writes all of the data (or fails).
    Result<std::size_t> write(const char* data, std::size_t size);
    // Flushes the file's data to stable storage.
    Status sync();
    Status close();

private:
    explicit LocalFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A source of exactly `size` bytes of a local file: the file must end right
// there, and one that turns out shorter or longer fails with "本地文件在上传过程中发生变化".
class ExactSizeReader {
public:
    ExactSizeReader(LocalFile& file, std::uint64_t size) : file_(file), remaining_(size) {}
    Result<std::size_t> read(char* buffer, std::size_t size);
    // True once the file was found to differ from its announced size.
    bool changed() const { return changed_; }

private:
    LocalFile& file_;
    std::uint64_t remaining_;
    bool changed_ = false;
};

Error localFileChanged();

}  // namespace veltra::files
