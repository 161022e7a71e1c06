// The shells' UTF-8 stream decoder: the input split into chunks anywhere
// gives the same text as the input decoded whole, and only valid UTF-8.
#include <string>

#include "common/utf8.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte seeds the chunk sizes; the rest is the stream.
    unsigned seed = data[0];
    const std::string_view stream = veltra::fuzz::text(data + 1, size - 1);

    veltra::utf8::StreamDecoder whole;
    std::string expected = whole.decode(stream);
    expected += whole.finish();
    FUZZ_CHECK(veltra::fuzz::isValidUTF8(expected));

    veltra::utf8::StreamDecoder chunked;
    std::string got;
    for (std::size_t at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t length = std::min<std::size_t>(1 + (seed >> 16) % 5, stream.size() - at);
        const std::string piece = chunked.decode(stream.substr(at, length));
        FUZZ_CHECK(veltra::fuzz::isValidUTF8(piece));
        got += piece;
        at += length;
    }
    got += chunked.finish();
    FUZZ_CHECK(got == expected);
    return 0;
}
