/*
 * Turns eight bytes from getrandom into hexadecimal digits; if the call does not deliver all
 * eight, the process id is used instead.
 */
#include "common/random_id.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <string>

#include "common/encoding.hpp"

namespace veltra {

std::string randomID() {
    std::array<char, 8> bytes{};
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        return "cluster-" + std::to_string(getpid());
    }
    return hexLower(std::string_view(bytes.data(), bytes.size()));
}

}  // namespace veltra
