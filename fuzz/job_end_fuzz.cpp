// The watch's squeue and sacct lines: queued base ids, ended jobs with a
// final state, and their messages.
#include "accounting/job_end.hpp"
#include "common/patterns.hpp"
#include "fuzz/fuzz_check.hpp"

using namespace veltra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output = fuzz::text(data, size);
    for (const std::string& id : accounting::parseQueuedJobIDs(output)) FUZZ_CHECK(patterns::isJobID(id));
    for (const accounting::EndedJob& job : accounting::parseEndedJobs(output)) {
        FUZZ_CHECK(patterns::isJobID(job.ID));
        FUZZ_CHECK(accounting::isFinalJobState(job.State));
        const auto message = accounting::jobEndMessage(job);
        FUZZ_CHECK(!message.Title.empty());
    }
    return 0;
}
