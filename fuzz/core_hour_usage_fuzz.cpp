// The core hours of sacct's allocation lines and the Slurm cluster name.
#include <cmath>

#include "accounting/core_hour_usage.hpp"
#include "fuzz/fuzz_check.hpp"

using namespace veltra;

// Gives the same bytes to both parsers, so each also meets text shaped for the other.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output = fuzz::text(data, size);
    const auto usage = accounting::parseCoreHourUsage(output);
    FUZZ_CHECK(std::isfinite(usage.CoreHours) && usage.CoreHours >= 0);
    FUZZ_CHECK(usage.CountedJobs >= 0 && usage.MalformedLines >= 0);
    if (auto name = accounting::parseSlurmClusterName(output)) {
        FUZZ_CHECK(!name->empty() && name->size() <= 128);
        // The length 4 is needed because the set starts with NUL; without it the set would be
        // empty and the check would always pass.
        FUZZ_CHECK(name->find_first_of(std::string_view("\0\r\n|", 4)) == std::string::npos);
    }
    return 0;
}
