// scontrol's job record: every value found is one whole word.
#include "fuzz/fuzz_check.hpp"
#include "jobs/job_list.hpp"

using namespace veltra;

namespace {

// Words end at the white space of scontrol's lines: space, tab, line feed,
// carriage return and form feed.
bool oneWord(const std::string& value) { return value.find_first_of(" \t\n\r\f") == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const jobs::JobDetail d = jobs::parseScontrolJob(fuzz::text(data, size));
    for (const std::string* value : {&d.ID, &d.Name, &d.State, &d.Reason, &d.Partition, &d.Nodes, &d.CPUs, &d.Tasks,
                                     &d.RunTime, &d.TimeLimit, &d.WorkDir, &d.Stdout, &d.Stderr}) {
        FUZZ_CHECK(oneWord(*value));
    }
    (void)jobs::toJSON(d).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
