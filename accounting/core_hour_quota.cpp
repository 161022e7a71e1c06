/*
 * Joins a ledger with a usage measurement into the summary the page shows, and takes a new entry
 * from JSON to ledger form. An addition goes through parsing, then the checks, then the building
 * of the entry, which relies on the checks having passed. Nothing here runs remote commands or
 * touches the ledger file; callers supply the cluster name, the ID and the time.
 */
#include "accounting/core_hour_quota.hpp"

#include "accounting/accounting_jobs.hpp"
#include "common/json_args.hpp"
#include "common/time_format.hpp"
#include "common/utf8.hpp"

namespace veltra::accounting {
namespace {

// Counted in code points, not bytes: 200 Chinese characters pass although they take 600 bytes in
// UTF-8.
constexpr std::size_t kMaxNoteCodePoints = 200;

}  // namespace

CoreHourQuotaSummary buildCoreHourQuotaSummary(std::string clusterName, std::string filePath, CoreHourLedger ledger,
                                               const coreHourUsageCacheEntry& usage, bool cached) {
    CoreHourQuotaSummary s;
    s.ClusterName = std::move(clusterName);
    s.FilePath = std::move(filePath);
    s.Configured = ledger.Configured;
    s.TotalCoreHours = ledger.TotalCoreHours;
    s.InvalidLines = ledger.InvalidLines;
    s.Entries = std::move(ledger.Entries);
    s.Message = std::move(ledger.Message);

    s.Cached = cached;
    s.AccountingMessage = usage.Message;
    s.CountedJobs = usage.CountedJobs;
    s.CalculatedAt = formatRFC3339(usage.CalculatedAt, false);
    // Without a measurement the three optional figures stay empty, so the page can tell unknown
    // usage from zero usage.
    if (usage.Available) {
        s.AccountingAvailable = true;
        s.ConsumedCoreHours = usage.CoreHours;
        if (s.Configured) {
            // The remainder is not clamped: a total of 20 with 5 used leaves 15 at 25 percent,
            // while a total of -10 leaves -15. A percentage needs a positive total, since zero
            // would divide by zero and a negative one would give a negative share.
            s.RemainingCoreHours = s.TotalCoreHours - usage.CoreHours;
            if (s.TotalCoreHours > 0) s.UsagePercent = usage.CoreHours / s.TotalCoreHours * 100;
        }
    }
    return s;
}

Result<AddCoreHourQuotaRequest> parseAddCoreHourQuotaRequest(const nlohmann::json& j) {
    AddCoreHourQuotaRequest r;
    // All three members are read before the loop starts, and the first failure in this order is
    // the one reported.
    for (Status s : {jsonArgs::member(j, "clusterId", r.ClusterID), jsonArgs::member(j, "coreHours", r.CoreHours),
                     jsonArgs::member(j, "note", r.Note)}) {
        if (!s) return s.error();
    }
    return r;
}

Status checkAddCoreHourQuota(const AddCoreHourQuotaRequest& request) {
    if (utf8::trimSpace(request.ClusterID).empty()) return Error("请选择集群", ErrorKind::InvalidArgument);
    if (!isValidCoreHours(request.CoreHours)) {
        return Error("补充核时必须是非零数字，且绝对值不能超过 1 万亿", ErrorKind::InvalidArgument);
    }
    // The trimmed note is measured because that is the form newCoreHourQuotaEntry stores;
    // surrounding blanks do not use up the limit.
    const std::string note = utf8::trimSpace(request.Note);
    if (utf8::countCodePoints(note) > kMaxNoteCodePoints) {
        return Error("备注不能超过 200 个字符", ErrorKind::InvalidArgument);
    }
    if (note.find('\0') != std::string::npos) return Error("备注包含不支持的字符", ErrorKind::InvalidArgument);
    return {};
}

CoreHourQuotaEntry newCoreHourQuotaEntry(const AddCoreHourQuotaRequest& request, std::string clusterName,
                                         std::string id, std::chrono::system_clock::time_point now) {
    CoreHourQuotaEntry entry;
    entry.ID = std::move(id);
    // The ledger records the Slurm cluster name, not the ClusterID the page sent.
    entry.Cluster = std::move(clusterName);
    entry.CreatedAt = formatRFC3339(now, false);
    entry.CoreHours = request.CoreHours;
    entry.Note = utf8::trimSpace(request.Note);
    return entry;
}

nlohmann::json toJSON(const CoreHourQuotaSummary& s) {
    // Starting from an explicit array makes an empty ledger serialise as [] instead of null.
    nlohmann::json entries = nlohmann::json::array();
    for (const CoreHourQuotaEntry& e : s.Entries) entries.push_back(toJSON(e));
    return {{"available", s.Available},
            {"message", s.Message},
            {"configured", s.Configured},
            {"clusterName", s.ClusterName},
            {"filePath", s.FilePath},
            {"statisticsStart", s.StatisticsStart},
            {"totalCoreHours", s.TotalCoreHours},
            {"accountingAvailable", s.AccountingAvailable},
            {"accountingMessage", s.AccountingMessage},
            {"consumedCoreHours", jsonOrNull(s.ConsumedCoreHours)},
            {"remainingCoreHours", jsonOrNull(s.RemainingCoreHours)},
            {"usagePercent", jsonOrNull(s.UsagePercent)},
            {"countedJobs", s.CountedJobs},
            {"calculatedAt", s.CalculatedAt},
            {"cached", s.Cached},
            {"invalidLines", s.InvalidLines},
            {"entries", entries}};
}

}  // namespace veltra::accounting
