// Taking entries out of a map by their values.
#pragma once

#include <utility>
#include <vector>

namespace veltra {

// Removes the entries whose value `matches` and gives their values, in key order.
template <typename Map, typename Predicate>
std::vector<typename Map::mapped_type> takeValuesIf(Map& map, Predicate matches) {
    std::vector<typename Map::mapped_type> taken;
    for (auto it = map.begin(); it != map.end();) {
        if (matches(it->second)) {
            taken.push_back(std::move(it->second));
            it = map.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

}  // namespace veltra
