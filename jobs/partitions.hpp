// Partition figures from sinfo, one row per partition and node state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltra::jobs {

struct PartitionResource {
    std::string Name;
    bool Default = false;
    std::string Availability;
    std::string TimeLimit;
    std::int64_t Nodes = 0;
    std::string State;
    std::int64_t CPUAllocated = 0;
    std::int64_t CPUIdle = 0;
    std::int64_t CPUOther = 0;
    std::int64_t CPUTotal = 0;
};

struct ClusterResources {
    bool Available = false;
    std::string Message;
    std::vector<PartitionResource> Partitions;
};

inline constexpr std::string_view kSinfoCommand = "LC_ALL=C sinfo -h -o '%P|%a|%l|%D|%t|%C'";

// The default partition's rows first, then by name, then by state.
std::vector<PartitionResource> parseSinfoResources(std::string_view output);

nlohmann::json toJSON(const ClusterResources& resources);

}  // namespace veltra::jobs
