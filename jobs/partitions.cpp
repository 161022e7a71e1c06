/*
 * Turns sinfo's lines into sorted partition rows and writes a result as JSON. Parsing is lenient:
 * short lines and nameless rows are dropped, and figures that cannot be read become 0.
 */
#include "jobs/partitions.hpp"

#include <algorithm>
#include <tuple>

#include "common/decimal.hpp"
#include "jobs/pipe_fields.hpp"

namespace veltra::jobs {

std::vector<PartitionResource> parseSinfoResources(std::string_view output) {
    std::vector<PartitionResource> rows;
    forEachPipeRecord(output, 6, [&rows](const std::vector<std::string>& f) {
        PartitionResource p;
        p.Name = f[0];
        // sinfo marks the default partition with a trailing star, which is no part of its name. A
        // lone "*" leaves an empty name and is skipped below.
        if (!p.Name.empty() && p.Name.back() == '*') {
            p.Default = true;
            p.Name.pop_back();
        }
        if (p.Name.empty()) return;
        p.Availability = f[1];
        p.TimeLimit = f[2];
        p.Nodes = decimalOrZero(f[3]);
        p.State = f[4];
        // The order must match sinfo's %C, allocated/idle/other/total: "4/60/0/64" gives 4, 60, 0
        // and 64. With fewer figures the remaining targets keep 0.
        std::int64_t* cpus[] = {&p.CPUAllocated, &p.CPUIdle, &p.CPUOther, &p.CPUTotal};
        std::string_view figures = f[5];
        for (std::int64_t* target : cpus) {
            const std::size_t slash = figures.find('/');
            *target = decimalOrZero(figures.substr(0, slash));
            if (slash == std::string_view::npos) break;
            figures.remove_prefix(slash + 1);
        }
        rows.push_back(std::move(p));
    });
    std::stable_sort(rows.begin(), rows.end(), [](const PartitionResource& a, const PartitionResource& b) {
        // Default is negated because false sorts before true.
        return std::tuple(!a.Default, a.Name, a.State) < std::tuple(!b.Default, b.Name, b.State);
    });
    return rows;
}

nlohmann::json toJSON(const ClusterResources& r) {
    // Starts as an array so that no partitions give [] and not null.
    nlohmann::json partitions = nlohmann::json::array();
    for (const PartitionResource& p : r.Partitions) {
        partitions.push_back({{"name", p.Name},
                              {"default", p.Default},
                              {"availability", p.Availability},
                              {"timeLimit", p.TimeLimit},
                              {"nodes", p.Nodes},
                              {"state", p.State},
                              {"cpuAllocated", p.CPUAllocated},
                              {"cpuIdle", p.CPUIdle},
                              {"cpuOther", p.CPUOther},
                              {"cpuTotal", p.CPUTotal}});
    }
    return {{"available", r.Available}, {"message", r.Message}, {"partitions", partitions}};
}

}  // namespace veltra::jobs
