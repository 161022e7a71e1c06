/*
 * Turns the ledger's bytes into one Slurm cluster's entries and their sum, and entries back into
 * lines for the file. A line is repaired to valid UTF-8, trimmed, decoded, checked and then
 * matched against the cluster; a bad one is counted and skipped, while an overlong one ends the
 * reading. The remaining functions build empty ledgers whose message says why nothing was read.
 * There is no file access here: callers bring the bytes and write the results.
 */
#include "accounting/core_hour_ledger.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/ascii_text.hpp"
#include "common/json_text.hpp"
#include "common/utf8.hpp"

namespace veltra::accounting {
namespace {

// Keys match without regard to case; unknown keys are ignored and null
// leaves a field empty; a value of the wrong type spoils the entry.
std::optional<CoreHourQuotaEntry> decodeEntry(std::string_view line) {
    // With exceptions turned off, malformed text gives a discarded value, so one bad line cannot
    // end the whole parse.
    const auto doc = nlohmann::json::parse(line, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    CoreHourQuotaEntry entry;
    // Keys come in byte order, not in file order. When two differ only in case the later one wins,
    // so "cluster" overrides "CLUSTER".
    for (const auto& [key, value] : doc.items()) {
        if (value.is_null()) continue;
        const std::string name = asciiUpper(key);
        std::string* text = name == "ID"          ? &entry.ID
                            : name == "CLUSTER"   ? &entry.Cluster
                            : name == "CREATEDAT" ? &entry.CreatedAt
                            : name == "NOTE"      ? &entry.Note
                                                  : nullptr;
        if (text != nullptr) {
            if (!value.is_string()) return std::nullopt;
            *text = value.get<std::string>();
        } else if (name == "COREHOURS") {
            if (!value.is_number()) return std::nullopt;
            entry.CoreHours = value.get<double>();
        } else if (name == "SOURCELINE" && !value.is_number_integer()) {
            return std::nullopt;
        }
    }
    return entry;
}

CoreHourLedger ledgerWithMessage(std::string message) {
    CoreHourLedger ledger;
    ledger.Message = std::move(message);
    return ledger;
}

std::string shortestDecimal(double value) {
    // The value must be finite, as inf and nan are not JSON numbers. Without a precision, to_chars
    // gives the fewest digits that read back as the same double.
    char buf[512];  // room for any double in fixed notation (at most 330 characters)
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr);
}

}  // namespace

bool isValidCoreHours(double coreHours) {
    return std::isfinite(coreHours) && coreHours != 0 && std::fabs(coreHours) <= kMaxCoreHours;
}

CoreHourLedger parseCoreHourLedger(std::string_view content, std::string_view clusterName,
                                   const std::optional<Error>& readError) {
    // Tested before readError, so bytes over the limit give this message even when the reading
    // failed as well.
    if (content.size() > kLedgerMaxBytes) return oversizedLedger();
    if (readError) {  // an unfinished last line may be torn
        // "a\nb" is cut to "a\n"; without any line feed nothing is left.
        const std::size_t lastFeed = content.rfind('\n');
        content = lastFeed == std::string_view::npos ? std::string_view() : content.substr(0, lastFeed + 1);
    }

    CoreHourLedger ledger;
    std::optional<std::string> stoppedBy;
    std::int64_t number = 0;
    for (std::size_t pos = 0; pos < content.size();) {
        // A last line without a line feed ends at the end of the content. For "ab\ncd" the feeds
        // are 2 and 5, and pos goes to 3 and then 6, which ends the loop.
        const std::size_t feed = std::min(content.find('\n', pos), content.size());
        std::string_view raw = content.substr(pos, feed - pos);
        pos = feed + 1;
        // Counted before any line is skipped, so that SourceLine matches the file's own numbering,
        // blank and invalid lines included.
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        // Measured on the raw bytes without the line ending, since the UTF-8 repair can lengthen a
        // line. Later lines are not looked at, so the total then covers just the part before this
        // one.
        if (raw.size() > kLedgerMaxLineBytes) {
            stoppedBy = "第 " + std::to_string(number) + " 行超过 64 KiB";
            break;
        }
        const std::string line = utf8::trimSpace(utf8::toValid(raw));
        if (line.empty()) continue;
        auto entry = decodeEntry(line);
        // Comes before the cluster is compared, so a bad amount of another cluster counts as
        // invalid too.
        if (!entry || entry->Cluster.empty() || !isValidCoreHours(entry->CoreHours)) {
            ++ledger.InvalidLines;
            continue;
        }
        // Case matters in the value, unlike in the keys: "Veltra" is not "veltra".
        if (entry->Cluster != clusterName) continue;
        entry->SourceLine = number;
        ledger.TotalCoreHours += entry->CoreHours;
        ledger.Entries.push_back(std::move(*entry));
    }
    // An overlong line was met before the point where the reading failed, so its reason is kept.
    if (!stoppedBy && readError) stoppedBy = readError->message();

    if (stoppedBy) ledger.Message = "核时配额文件读取不完整: " + *stoppedBy;
    // Depends on the entries and not on the sum: 5 and -5 total 0 but are still configured.
    ledger.Configured = !ledger.Entries.empty();
    std::reverse(ledger.Entries.begin(), ledger.Entries.end());
    // Follows a message about incomplete reading, if there is one. The hint that no quota is set
    // appears only when there is nothing else to report.
    if (ledger.InvalidLines > 0) {
        if (!ledger.Message.empty()) ledger.Message += ' ';
        ledger.Message += "配额文件中有 " + std::to_string(ledger.InvalidLines) + " 行格式错误，已跳过。";
    } else if (!ledger.Configured && ledger.Message.empty()) {
        ledger.Message = "当前集群尚未设置核时配额。";
    }
    return ledger;
}

CoreHourLedger unreadableLedger(const Error& lstatError) {
    if (lstatError.is(ErrorKind::NotFound)) return ledgerWithMessage("尚未设置核时配额。");
    if (lstatError.is(ErrorKind::PermissionDenied)) {
        return ledgerWithMessage("当前 SSH 用户没有读取核时配额文件的权限。");
    }
    return unopenableLedger(lstatError);
}

CoreHourLedger unopenableLedger(const Error& openError) {
    return ledgerWithMessage("暂时无法读取核时配额文件: " + openError.message());
}

CoreHourLedger ledgerNotARegularFile() { return ledgerWithMessage("核时配额路径存在，但不是普通文件。"); }

CoreHourLedger ledgerDirectoryNotPlain() { return ledgerWithMessage("核时配额目录必须是用户目录中的普通目录。"); }

CoreHourLedger oversizedLedger() {
    return ledgerWithMessage("核时配额文件超过 5 MiB，为避免异常占用，客户端已停止读取。");
}

std::string coreHourLedgerLine(const CoreHourQuotaEntry& e) {
    // Built by hand because a nlohmann::json object would sort its keys. Quoting turns a line feed
    // in a note into an escape, which keeps an entry on one line.
    return "{\"id\":" + jsonQuoted(e.ID) + ",\"cluster\":" + jsonQuoted(e.Cluster) +
           ",\"createdAt\":" + jsonQuoted(e.CreatedAt) + ",\"coreHours\":" + shortestDecimal(e.CoreHours) +
           ",\"note\":" + jsonQuoted(e.Note) + "}\n";
}

std::string ledgerAppendBytes(std::uint64_t size, char lastByte, std::string_view line) {
    // An empty file has no last byte, so lastByte is ignored at size 0.
    std::string bytes = size > 0 && lastByte != '\n' ? "\n" : "";
    bytes += line;
    return bytes;
}

nlohmann::json toJSON(const CoreHourQuotaEntry& e) {
    nlohmann::json j = {
        {"id", e.ID}, {"cluster", e.Cluster}, {"createdAt", e.CreatedAt}, {"coreHours", e.CoreHours}, {"note", e.Note}};
    // 0 means the entry was not read from a file, so the key is left out.
    if (e.SourceLine != 0) j["sourceLine"] = e.SourceLine;
    return j;
}

}  // namespace veltra::accounting
