// The per-user cache of update packages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "update/settings.hpp"
#include "update/update_records.hpp"

namespace veltra::update {

// The configured directory, else $XDG_CACHE_HOME (else ~/.cache) + "/Veltra/updates".
Result<std::string> updateCacheDirectory(const UpdateSettings& settings);

// "<cache>/Veltra-<versionCode>-<platform>.zip".
Result<std::string> cachedUpdatePath(const UpdateSettings& settings, const UpdateCheckResult& result);

// The file must be a regular file of exactly `size` bytes whose SHA-256
// equals `sha256` (either case).
Status verifyDownloadedUpdate(const std::string& path, std::int64_t size, std::string_view sha256);

}  // namespace veltra::update
