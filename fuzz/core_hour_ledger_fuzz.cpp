// The core-hour ledger: every entry read back is valid, and the line written
// for it reads back as the same entry.
#include <cmath>

#include "accounting/core_hour_ledger.hpp"
#include "fuzz/fuzz_check.hpp"

using namespace veltra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first line names the cluster; the rest is the file.
    const std::string_view input = fuzz::text(data, size);
    const std::size_t feed = input.find('\n');
    if (feed == std::string_view::npos) return 0;
    const std::string_view cluster = input.substr(0, feed);
    const std::string_view content = input.substr(feed + 1);

    for (const bool torn : {false, true}) {
        const auto readError = torn ? std::optional<Error>(Error("读取中断")) : std::nullopt;
        const auto ledger = accounting::parseCoreHourLedger(content, cluster, readError);
        FUZZ_CHECK(ledger.Configured == !ledger.Entries.empty());
        FUZZ_CHECK(std::isfinite(ledger.TotalCoreHours));
        for (const auto& entry : ledger.Entries) {
            FUZZ_CHECK(entry.Cluster == cluster && accounting::isValidCoreHours(entry.CoreHours));
            const auto again = accounting::parseCoreHourLedger(accounting::coreHourLedgerLine(entry), cluster);
            FUZZ_CHECK(again.Entries.size() == 1 && again.InvalidLines == 0);
            const auto& copy = again.Entries.front();
            FUZZ_CHECK(copy.ID == entry.ID && copy.Cluster == entry.Cluster && copy.CreatedAt == entry.CreatedAt &&
                       copy.CoreHours == entry.CoreHours && copy.Note == entry.Note);
            (void)accounting::toJSON(entry).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    }
    return 0;
}
