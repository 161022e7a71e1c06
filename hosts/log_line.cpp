/*
 * Puts the time, message and line break into one string and writes it with a single call, then
 * flushes.
 */
#include "hosts/log_line.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include "common/time_format.hpp"

namespace veltra {

void writeLogLine(std::string_view message) {
    std::string line = formatLocalDateTime(std::chrono::system_clock::now());
    line += ' ';
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace veltra
