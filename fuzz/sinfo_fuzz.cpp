// sinfo's partition rows: named, the default partition's first, then by
// name and state.
#include <tuple>

#include "fuzz/fuzz_check.hpp"
#include "jobs/partitions.hpp"

using namespace veltra;

// Parses the input as partition rows and checks each neighbouring pair, which is enough to prove
// the whole list ordered.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    jobs::ClusterResources resources;
    resources.Available = true;
    resources.Partitions = jobs::parseSinfoResources(fuzz::text(data, size));
    const auto& rows = resources.Partitions;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        FUZZ_CHECK(!rows[i].Name.empty());
        if (i > 0) {
            const auto& a = rows[i - 1];
            const auto& b = rows[i];
            // Default is negated because false sorts before true: a default "z" precedes a plain
            // "a". Equal rows pass, since only a strict step backwards fails.
            FUZZ_CHECK(!(std::tuple(!b.Default, b.Name, b.State) < std::tuple(!a.Default, a.Name, a.State)));
        }
    }
    (void)jobs::toJSON(resources).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
