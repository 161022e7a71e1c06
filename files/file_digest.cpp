/*
 * Compares a local file with its remote copy by SHA-256, using the sha256sum command on the remote
 * side. verifyCopy first asks DigestSupport whether the command exists, then computes both digests
 * at the same time. Trouble on either side gives an empty Verification, which means "not
 * compared"; only two digests that differ give false.
 */
#include "files/file_digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include "common/os_error.hpp"
#include "common/sha256.hpp"
#include "common/shell_quote.hpp"

namespace veltra::files {
namespace {

// Slow enough for a busy parallel file system.
constexpr std::int64_t kDigestBytesPerSecond = 50'000'000;

Result<std::string> localSHA256(const std::string& path, std::stop_token stop) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return osError("open", path, errno);
    auto digest = hashFileDescriptor(fd, path, std::move(stop));
    ::close(fd);
    return digest;
}

Result<std::string> remoteSHA256(remote::CommandRunner& commands, const std::string& path,
                                 std::chrono::milliseconds limit) {
    auto printed = commands.Run(remoteSHA256Command(path), limit);
    if (!printed) return printed.error();
    auto digest = parseSHA256Sum(*printed);
    if (!digest) return Error("sha256sum 的输出无法识别");
    return *digest;
}

}  // namespace

std::string remoteSHA256Command(const std::string& remotePath) {
    // Reading from standard input keeps the file name out of sha256sum's arguments and output, so
    // a name with a leading dash or a backslash cannot change either.
    return "LC_ALL=C sha256sum < " + quoteShellWord(remotePath);
}

std::optional<std::string> parseSHA256Sum(std::string_view output) {
    constexpr std::size_t kDigits = 64;
    if (output.size() < kDigits) return std::nullopt;
    // The digest must end after 64 digits, at a space or at the end of the output; a longer run of
    // digits is refused.
    if (output.size() > kDigits && output[kDigits] != ' ') return std::nullopt;
    for (const char c : output.substr(0, kDigits)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return std::string(output.substr(0, kDigits));
}

Result<bool> DigestSupport::hasSHA256Sum(remote::CommandRunner& commands, std::chrono::milliseconds limit) {
    {
        MutexLock lock(mu_);
        if (known_) return *known_;
    }
    // The lock is not held while the command runs, so a slow server blocks no other caller. Two
    // first callers may both ask; the later answer is stored.
    auto found = commands.Run(kSHA256SumPresentCommand, limit);
    // A non-zero exit is an answer, "not there", and is remembered. Other errors are returned
    // without being stored, so the next call asks again.
    if (!found && !found.error().is(ErrorKind::NonZeroExit)) return found.error();
    MutexLock lock(mu_);
    known_ = found.ok();
    return *known_;
}

std::chrono::milliseconds digestLimit(std::chrono::milliseconds requestLimit, std::int64_t size) {
    // The rate comes to 50,000 bytes per millisecond, so a file of 1,000,000,000 bytes adds 20
    // seconds to the request limit.
    return requestLimit + std::chrono::milliseconds(size / (kDigestBytesPerSecond / 1000));
}

Verification verifyCopy(remote::CommandRunner& commands, DigestSupport& support, const std::string& localPath,
                        const std::string& remotePath, std::chrono::milliseconds limit, std::stop_token stop,
                        const std::function<void()>& started) {
    auto present = support.hasSHA256Sum(commands, limit);
    if (!present || !*present) return {};
    if (started) started();
    // The task refers to this function's arguments, so it must end before the function returns;
    // get() waits for it even when the local digest has failed.
    auto remote = std::async(std::launch::async, [&] { return remoteSHA256(commands, remotePath, limit); });
    const auto local = localSHA256(localPath, std::move(stop));
    const auto remoteDigest = remote.get();
    if (!local || !remoteDigest) return {};
    if (*local == *remoteDigest) return {true, ""};
    return {false, "SHA-256 校验失败：本地与远端文件的内容不一致"};
}

}  // namespace veltra::files
