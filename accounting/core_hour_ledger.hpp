// The core-hour ledger: an append-only file of JSON lines in the remote home,
// one top-up or deduction per line, summed per Slurm cluster.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace veltra::accounting {

// Larger files are not read at all; longer lines end the reading.
inline constexpr std::uint64_t kLedgerMaxBytes = 5 * 1024 * 1024;
inline constexpr std::size_t kLedgerMaxLineBytes = 64 * 1024;

struct CoreHourQuotaEntry {
    std::string ID;
    std::string Cluster;    // the Slurm ClusterName
    std::string CreatedAt;  // RFC 3339, local time with offset
    double CoreHours = 0;   // negative for a correction, never 0
    std::string Note;
    std::int64_t SourceLine = 0;  // 1-based line in the file, set when read
};

struct CoreHourLedger {
    bool Configured = false;  // at least one valid entry of the cluster
    double TotalCoreHours = 0;
    std::int64_t InvalidLines = 0;
    std::vector<CoreHourQuotaEntry> Entries;  // last line first
    std::string Message;
};

// The most core hours one entry may hold, and one job may be allocated.
inline constexpr double kMaxCoreHours = 1e12;

// Non-zero, finite and at most 10^12 in absolute value.
bool isValidCoreHours(double coreHours);

// The cluster's entries from the ledger's bytes. `readError` is set when
// reading the file failed part way: the bytes before it are used, except an
// unfinished last line.
CoreHourLedger parseCoreHourLedger(std::string_view content, std::string_view clusterName,
                                   const std::optional<Error>& readError = std::nullopt);

// The ledger when the file cannot be read: lstat failed (missing, no
// permission, other), opening it failed, it is no regular file, its directory
// is no plain directory, or it is over the size limit.
CoreHourLedger unreadableLedger(const Error& lstatError);
CoreHourLedger unopenableLedger(const Error& openError);
CoreHourLedger ledgerNotARegularFile();
CoreHourLedger ledgerDirectoryNotPlain();
CoreHourLedger oversizedLedger();

// One line of the file, ended by a line feed: the keys id, cluster,
// createdAt, coreHours, note in this order, texts escaped as jsonQuoted does,
// the amount as the shortest decimal that reads back the same, never with
// an exponent.
std::string coreHourLedgerLine(const CoreHourQuotaEntry& entry);

// The bytes to append to a ledger of `size` bytes ending in `lastByte`: the
// line, after a line feed when an earlier append was cut off mid-line.
std::string ledgerAppendBytes(std::uint64_t size, char lastByte, std::string_view line);

nlohmann::json toJSON(const CoreHourQuotaEntry& entry);

}  // namespace veltra::accounting
