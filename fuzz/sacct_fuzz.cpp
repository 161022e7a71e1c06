// sacct's allocations and steps folded into one record per job: each job
// once, with finite figures, whichever columns the cluster knows.
#include <cmath>
#include <set>

#include "accounting/accounting_jobs.hpp"
#include "common/patterns.hpp"
#include "fuzz/fuzz_check.hpp"

using namespace veltra;

namespace {

bool finite(const std::optional<double>& value) { return !value || std::isfinite(*value); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto allColumns = accounting::accountingColumns(std::nullopt);
    static const auto fewerColumns = accounting::accountingColumns(accounting::parseFieldSet("JobIDRaw JobName"));
    if (size == 0) return 0;
    // The first byte picks the columns asked for and the start of the period.
    const auto& columns = (data[0] & 1) != 0 ? fewerColumns : allColumns;
    const std::time_t rangeStart = (data[0] & 2) != 0 ? 1765670400 : 0;
    const std::string_view output = fuzz::text(data + 1, size - 1);

    accounting::AccountingResult result;
    result.Available = true;
    result.Jobs = accounting::parseAccountingOutput(output, columns, rangeStart);
    std::set<std::string> ids;
    for (const auto& job : result.Jobs) {
        FUZZ_CHECK(patterns::isJobID(job.ID));
        FUZZ_CHECK(ids.insert(job.ID).second);
        FUZZ_CHECK(std::isfinite(job.AllocatedCoreHours));
        FUZZ_CHECK(finite(job.TotalCPUSeconds) && finite(job.ActualCPUHours) && finite(job.CPUEfficiency));
        FUZZ_CHECK(finite(job.MemoryEfficiency) && (!job.MemoryUsedBytes || *job.MemoryUsedBytes >= 0));
    }
    (void)accounting::toJSON(result).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    (void)accounting::parseFieldSet(output);
    return 0;
}
