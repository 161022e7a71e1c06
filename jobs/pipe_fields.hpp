// Slurm's "|"-separated output, one record a line.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::jobs {

// Calls `take` for each line with at least `fields` pieces: the line is
// trimmed and split at "|" into at most that many pieces (a "|" inside the
// last stays in it), each piece trimmed. Shorter lines are skipped.
void forEachPipeRecord(std::string_view output, std::size_t fields,
                       const std::function<void(const std::vector<std::string>&)>& take);

}  // namespace veltra::jobs
