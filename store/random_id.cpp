/*
 * Turns 8 random bytes into 16 hex digits, falling back to the process number when the kernel does
 * not deliver all 8.
 */
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <string>

#include "store/store.hpp"

namespace veltra {

std::string randomID() {
    std::array<unsigned char, 8> bytes{};
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        return "cluster-" + std::to_string(getpid());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(16);
    for (const unsigned char b : bytes) {
        // High half first: 0xA3 becomes "a3".
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

}  // namespace veltra
