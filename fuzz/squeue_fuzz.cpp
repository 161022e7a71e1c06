// squeue's and sacct's job lines and the merged job list: only job IDs are
// kept, the queue wins over the history, numbers order highest first.
#include <set>

#include "common/patterns.hpp"
#include "fuzz/fuzz_check.hpp"
#include "jobs/job_list.hpp"

using namespace veltra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Before the first NUL: the queue; after it: the history.
    const std::string_view input = fuzz::text(data, size);
    const std::size_t split = input.find('\0');
    const auto current = jobs::parseJobs(input.substr(0, split));
    const auto history = split == std::string_view::npos ? std::vector<jobs::Job>{}
                                                         : jobs::parseJobs(input.substr(split + 1));
    std::set<std::string> ids;
    for (const auto* list : {&current, &history}) {
        for (const jobs::Job& job : *list) {
            FUZZ_CHECK(patterns::isJobID(job.ID));
            ids.insert(job.ID);
            (void)jobs::toJSON(job).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    }
    const auto merged = jobs::mergeJobLists(current, history);
    std::set<std::string> mergedIDs;
    for (std::size_t i = 0; i < merged.size(); ++i) {
        mergedIDs.insert(merged[i].ID);
        if (i > 0) FUZZ_CHECK(jobs::numericJobID(merged[i - 1].ID) >= jobs::numericJobID(merged[i].ID));
    }
    FUZZ_CHECK(mergedIDs == ids);
    return 0;
}
