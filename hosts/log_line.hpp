#pragma once

#include <string_view>

namespace veltra {

// Writes "YYYY/MM/DD HH:MM:SS message" (local time) as one line to standard error.
void writeLogLine(std::string_view message);

}  // namespace veltra
