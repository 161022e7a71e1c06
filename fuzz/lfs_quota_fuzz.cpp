// `lfs quota -uh` tables and their sizes and counts: what parses is
// non-negative and finite, and the percentage is a number when present.
#include <cmath>

#include "accounting/storage_quota.hpp"
#include "fuzz/fuzz_check.hpp"

using namespace veltra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output = fuzz::text(data, size);
    if (auto bytes = accounting::parseQuotaSize(output)) FUZZ_CHECK(std::isfinite(*bytes) && *bytes >= 0);
    if (auto count = accounting::parseQuotaCount(output)) FUZZ_CHECK(*count >= 0);

    const auto quota = accounting::storageQuotaFrom(std::string(output));
    if (quota.Available) {
        FUZZ_CHECK(std::isfinite(quota.UsedBytes) && std::isfinite(quota.QuotaBytes) &&
                   std::isfinite(quota.LimitBytes));
        FUZZ_CHECK(!quota.UsagePercent || std::isfinite(*quota.UsagePercent));
        FUZZ_CHECK(quota.Files >= 0 && quota.FileQuota >= 0 && quota.FileLimit >= 0);
    }
    (void)accounting::toJSON(quota).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
