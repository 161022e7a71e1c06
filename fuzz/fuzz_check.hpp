// What the fuzz targets share: the input as text, and a property check that
// stops the run with a message (libFuzzer then keeps the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace veltra::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

// True when the text is well-formed UTF-8 (no surrogates, no overlong forms).
bool isValidUTF8(std::string_view text);

}  // namespace veltra::fuzz

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::veltra::fuzz::fail(#condition, __FILE__, __LINE__))
