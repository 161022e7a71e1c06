/*
 * Reads the quota table line by line and turns the first complete record into a StorageQuota that
 * holds both the printed texts and their numeric values. parseLFSQuota splits the lines and leaves
 * the cells to parseQuotaSize and parseQuotaCount, which differ in their multipliers: powers of
 * 1024 for bytes, powers of 1000 for files. storageQuotaFrom turns a failed command or an
 * unreadable table into an unavailable quota with a message, so its callers have no error to
 * handle.
 */
#include "accounting/storage_quota.hpp"

#include <cctype>
#include <cmath>
#include <vector>

#include "accounting/accounting_jobs.hpp"
#include "accounting/slurm_values.hpp"
#include "common/ascii_text.hpp"
#include "common/decimal.hpp"
#include "common/utf8.hpp"

namespace veltra::accounting {
namespace {

// Lustre marks a value over its limit with a trailing "*".
std::string withoutMark(std::string_view text) {
    // A single mark is removed; in "1G**" the second one stays and is later refused as part of the
    // unit.
    if (!text.empty() && text.back() == '*') text.remove_suffix(1);
    return utf8::trimSpace(text);
}

// The leading digits and dots as a finite, non-negative number, and the rest.
struct Leading {
    double number;
    // A view into the caller's text, which has to outlive it.
    std::string_view rest;
};
std::optional<Leading> leadingNumber(std::string_view text) {
    // A sign is not collected, so "-1G" has no leading number. "1.2.3" is collected whole and then
    // refused by parseFloat.
    std::size_t n = 0;
    while (n < text.size() && (std::isdigit(static_cast<unsigned char>(text[n])) || text[n] == '.')) ++n;
    if (n == 0) return std::nullopt;
    const auto number = parseFloat(text.substr(0, n));
    if (!number || *number < 0) return std::nullopt;
    return Leading{*number, text.substr(n)};
}

std::string unitOf(std::string_view rest) { return asciiUpper(utf8::trimSpace(rest)); }

}  // namespace

std::optional<double> parseQuotaSize(std::string_view text) {
    const std::string t = withoutMark(text);
    if (t.empty() || t == "-") return std::nullopt;
    const auto leading = leadingNumber(t);
    if (!leading) return std::nullopt;
    std::string unit = unitOf(leading->rest);
    // "IB" has to go before "B": KIB becomes K in one step, KB becomes K in the next, and a lone B
    // becomes empty, meaning bytes.
    if (unit.ends_with("IB")) unit.resize(unit.size() - 2);
    if (unit.ends_with("B")) unit.pop_back();
    static constexpr std::string_view kUnits = "KMGTPE";
    double multiplier = 1;
    if (!unit.empty()) {
        // A unit longer than one letter, such as KK, is refused. Otherwise the position in kUnits
        // plus one is the power of 1024: G at position 2 gives 1024 cubed.
        const std::size_t power = unit.size() == 1 ? kUnits.find(unit[0]) : std::string_view::npos;
        if (power == std::string_view::npos) return std::nullopt;
        multiplier = std::pow(1024.0, static_cast<double>(power + 1));
    }
    return leading->number * multiplier;
}

std::optional<std::int64_t> parseQuotaCount(std::string_view text) {
    const std::string t = withoutMark(text);
    if (t.empty() || t == "-") return std::nullopt;
    // Whole numbers are taken as integers, without a detour through double that could lose digits
    // in large counts.
    if (const auto whole = parseDecimal(t)) {
        if (*whole < 0) return std::nullopt;
        return whole;
    }
    const auto leading = leadingNumber(t);
    if (!leading) return std::nullopt;
    const std::string suffix = unitOf(leading->rest);
    // 0 marks an unknown or missing suffix, so "12.5" is refused while "1.2k" gives 1200.
    const double multiplier = suffix == "K" ? 1e3 : suffix == "M" ? 1e6 : suffix == "G" ? 1e9 : 0;
    if (multiplier == 0) return std::nullopt;
    const double count = std::round(leading->number * multiplier);
    // Keeps the cast below within the range of int64.
    if (count >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(count);
}

Result<StorageQuota> parseLFSQuota(std::string_view output) {
    // Kept from line to line, because a long path may stand on a line of its own before its
    // values.
    std::optional<std::string_view> filesystem;
    for (std::string_view line : splitAt(output, '\n')) {
        std::vector<std::string_view> values = splitWords(line);
        if (values.empty() || asciiUpper(values[0]) == "FILESYSTEM") continue;
        if (values[0].front() == '/') {
            filesystem = values[0];
            // With the path removed, the columns have the same indices whether or not the path
            // shared their line.
            values.erase(values.begin());
        }
        // Lines before the first path, such as the title, end here, as does a path on its own,
        // which leaves no values.
        if (!filesystem || values.size() < 8) continue;
        const auto used = parseQuotaSize(values[0]), quota = parseQuotaSize(values[1]),
                   limit = parseQuotaSize(values[2]);
        const auto files = parseQuotaCount(values[4]), fileQuota = parseQuotaCount(values[5]),
                   fileLimit = parseQuotaCount(values[6]);
        // One unreadable number rejects the whole line, and the search goes on with the next. The
        // two grace columns are free text and are not checked.
        if (!used || !quota || !limit || !files || !fileQuota || !fileLimit) continue;

        StorageQuota q;
        q.Available = true;
        q.Filesystem = *filesystem;
        q.Used = values[0];
        q.Quota = values[1];
        q.Limit = values[2];
        q.Grace = values[3];
        q.UsedBytes = *used;
        q.QuotaBytes = *quota;
        q.LimitBytes = *limit;
        // A quota of 0 means that no soft limit is set. With 5G used, quota 0k and limit 20G the
        // result is 25; with both at 0 the percentage stays unset.
        const double reference = *quota > 0 ? *quota : *limit;
        if (reference > 0) q.UsagePercent = *used / reference * 100;
        q.Files = *files;
        q.FileQuota = *fileQuota;
        q.FileLimit = *fileLimit;
        q.FileGrace = values[7];
        return q;
    }
    return Error("未找到 Lustre 用户配额记录");
}

StorageQuota storageQuotaFrom(const Result<std::string>& commandOutput) {
    StorageQuota q;
    if (!commandOutput) {
        q.Message = "当前集群未提供 Lustre 存储配额信息，或 lfs quota 命令暂不可用";
        return q;
    }
    auto parsed = parseLFSQuota(*commandOutput);
    if (!parsed) {
        q.Message = "集群返回了无法识别的 Lustre 配额信息";
        return q;
    }
    return std::move(parsed).value();
}

// An unset percentage becomes null, so that a reader can tell "no limit" from 0 percent used.
nlohmann::json toJSON(const StorageQuota& q) {
    return {{"available", q.Available},
            {"message", q.Message},
            {"filesystem", q.Filesystem},
            {"used", q.Used},
            {"quota", q.Quota},
            {"limit", q.Limit},
            {"grace", q.Grace},
            {"usedBytes", q.UsedBytes},
            {"quotaBytes", q.QuotaBytes},
            {"limitBytes", q.LimitBytes},
            {"usagePercent", jsonOrNull(q.UsagePercent)},
            {"files", q.Files},
            {"fileQuota", q.FileQuota},
            {"fileLimit", q.FileLimit},
            {"fileGrace", q.FileGrace}};
}

}  // namespace veltra::accounting
