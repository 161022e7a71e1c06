// The user's Lustre block and file quota on the file system of the home
// directory, from the human-readable table of `lfs quota -uh`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace veltra::accounting {

// $USER and $HOME are expanded by the remote shell.
inline constexpr std::string_view kStorageQuotaCommand = R"(LC_ALL=C lfs quota -uh "$USER" "$HOME")";

struct StorageQuota {
    bool Available = false;
    std::string Message;
    std::string Filesystem;
    std::string Used;  // as printed, with a trailing "*" when over quota
    std::string Quota;
    std::string Limit;
    std::string Grace;
    double UsedBytes = 0;
    double QuotaBytes = 0;
    double LimitBytes = 0;
    std::optional<double> UsagePercent;  // of the soft limit, else of the hard limit
    std::int64_t Files = 0;
    std::int64_t FileQuota = 0;
    std::int64_t FileLimit = 0;
    std::string FileGrace;
};

// The first line with a file system and eight values that parse; a long
// path may stand alone on the line before its values.
Result<StorageQuota> parseLFSQuota(std::string_view output);

// "1.5G", "0k", "12.1T*", "512" (bytes): binary units up to E.
std::optional<double> parseQuotaSize(std::string_view text);

// "12345", "1.2k", "3M*": decimal multipliers K, M, G.
std::optional<std::int64_t> parseQuotaCount(std::string_view text);

// The quota to show for the command's output, or for its failure.
StorageQuota storageQuotaFrom(const Result<std::string>& commandOutput);

nlohmann::json toJSON(const StorageQuota& quota);

}  // namespace veltra::accounting
