// Identifiers drawn from the system's random source.
#pragma once

#include <string>

namespace veltra {

// 16 lower-case hexadecimal digits from the system's random source.
std::string randomID();

}  // namespace veltra
