// The dashboard: the accounting summary of a range, the storage quota and
// the core-hour quota with its ledger.
#include <ctime>

#include "accounting/accounting_query.hpp"
#include "accounting/core_hour_ledger_file.hpp"
#include "accounting/core_hour_query.hpp"
#include "accounting/storage_quota_query.hpp"
#include "app/app.hpp"
#include "common/random_id.hpp"
#include "files/restricted_sftp.hpp"
#include "remote/connection.hpp"

namespace veltra {
namespace {

// Wraps a failure in a successful result, so the caller receives a summary with Available false
// and the reason instead of an Error.
accounting::CoreHourQuotaSummary unavailableQuota(std::string message) {
    accounting::CoreHourQuotaSummary summary;
    summary.Available = false;
    summary.Message = std::move(message);
    return summary;
}

}  // namespace

Result<accounting::DashboardSummary> App::GetDashboard(const std::string& clusterID, const std::string& range) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    // One clock reading serves both the query and the summary, so the two cannot fall on different
    // sides of a day boundary.
    const std::time_t now = std::time(nullptr);
    return accounting::buildDashboard(
        accounting::queryAccounting(**conn, *sacctFields_.of(clusterID, *conn), range, now, settings_.commandTimeout),
        now);
}

Result<accounting::StorageQuota> App::GetStorageQuota(const std::string& clusterID) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    return accounting::queryStorageQuota(**conn, settings_.commandTimeout);
}

// coreHourMu_ is held across the remote commands too, so a second quota call, even for another
// cluster, waits until the first is done.
Result<accounting::CoreHourQuotaSummary> App::GetCoreHourQuota(const std::string& clusterID, bool recompute) {
    MutexLock lock(coreHourMu_);
    return getCoreHourQuotaLocked(clusterID, recompute);
}

// Checks the request before taking the lock or touching the cluster, appends one ledger line, then
// answers with the quota read anew. A failure up to and including the append is an Error, not an
// unavailable summary: the caller must learn that the entry was not confirmed as written.
Result<accounting::CoreHourQuotaSummary> App::AddCoreHourQuota(const accounting::AddCoreHourQuotaRequest& request) {
    if (Status checked = accounting::checkAddCoreHourQuota(request); !checked) return checked.error();
    MutexLock lock(coreHourMu_);
    auto conn = connection(request.ClusterID);
    if (!conn) return conn.error();
    auto clusterName = accounting::readSlurmClusterName(**conn, settings_.commandTimeout);
    if (!clusterName) return clusterName.error();
    {
        // The block ends the SFTP client's life before the quota is read back, which opens its
        // own.
        auto sftp = files::openRestrictedSFTP(**conn, settings_.commandTimeout);
        if (!sftp) return sftp.error();
        auto path = accounting::ensureCoreHourLedgerDirectory(*sftp->client, sftp->home);
        if (!path) return path.error();
        const auto entry =
            accounting::newCoreHourQuotaEntry(request, *clusterName, randomID(), std::chrono::system_clock::now());
        Status appended =
            accounting::appendCoreHourLedgerLine(*sftp->client, *path, accounting::coreHourLedgerLine(entry));
        if (!appended) return appended.error();
    }
    // Calls the variant that takes no lock, since coreHourMu_ is held already. Without recompute a
    // cached usage may serve: the new entry changes the ledger, which is read again on each call,
    // not the usage.
    return getCoreHourQuotaLocked(request.ClusterID, false);
}

// Needs coreHourMu_ held by the caller until it returns, because `usage` points at an entry inside
// coreHours_. Only a missing connection gives an Error; an unreadable cluster name or a failed
// SFTP opening gives an unavailable summary.
Result<accounting::CoreHourQuotaSummary> App::getCoreHourQuotaLocked(const std::string& clusterID, bool recompute) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    auto clusterName = accounting::readSlurmClusterName(**conn, settings_.commandTimeout);
    if (!clusterName) {
        return unavailableQuota("无法读取 Slurm 集群名称，核时配额暂不可用: " + clusterName.error().message());
    }
    std::string filePath;
    accounting::CoreHourLedger ledger;
    {
        auto sftp = files::openRestrictedSFTP(**conn, settings_.commandTimeout);
        if (!sftp) return unavailableQuota("无法读取远端核时配额文件: " + sftp.error().message());
        filePath = accounting::coreHourLedgerPath(sftp->home);
        ledger = accounting::readCoreHourLedger(*sftp->client, filePath, *clusterName);
    }

    // The same instant judges the age of the cached entry and stamps a newly measured one.
    const auto now = std::chrono::system_clock::now();
    const accounting::coreHourUsageCacheEntry* usage =
        recompute ? nullptr : coreHours_.fresh(clusterID, *clusterName, now, settings_.coreHourCacheLifetime);
    const bool fresh = usage != nullptr;
    if (!fresh) {
        usage = &coreHours_.store(
            clusterID, accounting::measuredUsageEntry(
                           *clusterName, accounting::queryCoreHourUsage(**conn, settings_.commandTimeout), now));
    }
    // `fresh` is true when the usage came from the cache and false when this call measured it, as
    // it does whenever recompute is set.
    return accounting::buildCoreHourQuotaSummary(*clusterName, std::move(filePath), std::move(ledger), *usage, fresh);
}

}  // namespace veltra
