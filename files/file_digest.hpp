// Whether a copied file arrived whole: after each file its SHA-256 is taken
// on both sides and compared, where the cluster has sha256sum.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/mutex.hpp"
#include "common/per_connection.hpp"
#include "common/result.hpp"
#include "remote/command_runner.hpp"

namespace veltra::files {

struct Verification {
    // true: the digests agree; false: they differ; none: no way to check.
    std::optional<bool> verified;
    // Why the copy was refused, when the digests differ.
    std::string message;
};

inline constexpr std::string_view kSHA256SumPresentCommand = "command -v sha256sum";

// The command that prints the SHA-256 of the remote file, addressed by its exact bytes.
std::string remoteSHA256Command(const std::string& remotePath);

// The 64 hexadecimal digits that begin sha256sum's line; none for anything else.
std::optional<std::string> parseSHA256Sum(std::string_view output);

// Whether a connection's cluster has sha256sum: asked once, kept for the
// connection's life. Thread-safe; two first checks at once may both ask.
class DigestSupport {
public:
    // An error for a check that got no answer (a time-out, a lost
    // connection), which is not kept.
    Result<bool> hasSHA256Sum(remote::CommandRunner& commands, std::chrono::milliseconds limit) EXCLUDES(mu_);

private:
    Mutex mu_;
    std::optional<bool> known_ GUARDED_BY(mu_);
};

using DigestSupportByConnection = PerConnection<DigestSupport>;

// How long the remote digest of `size` bytes may take: the request limit
// and the time to read them at a slow disk's pace.
std::chrono::milliseconds digestLimit(std::chrono::milliseconds requestLimit, std::int64_t size);

// Compares the local file's SHA-256 with the remote file's, both taken at
// once; `started` runs when they are. Without sha256sum, or when either side
// could not be read in time (or `stop` was requested), there is no way to
// check.
Verification verifyCopy(remote::CommandRunner& commands, DigestSupport& support, const std::string& localPath,
                        const std::string& remotePath, std::chrono::milliseconds limit, std::stop_token stop,
                        const std::function<void()>& started);

}  // namespace veltra::files
