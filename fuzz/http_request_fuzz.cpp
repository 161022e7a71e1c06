// The loopback host's request heads: what is accepted has a token method, a
// path target and a known version, and its headers hold no line breaks.
#include "fuzz/fuzz_check.hpp"
#include "hosts/web/http_request.hpp"

using namespace veltra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto request = web::parseRequestHead(fuzz::text(data, size));
    if (!request) {
        FUZZ_CHECK(request.error().is(ErrorKind::InvalidArgument));
        return 0;
    }
    FUZZ_CHECK(!request->method.empty() && request->target.starts_with("/"));
    FUZZ_CHECK(request->version == "HTTP/1.1" || request->version == "HTTP/1.0");
    FUZZ_CHECK(request->target.find_first_of(" \r\n") == std::string::npos);
    for (const auto& [name, value] : request->headers) {
        FUZZ_CHECK(!name.empty() && name.find_first_of(" \r\n:") == std::string::npos);
        FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
    }
    FUZZ_CHECK(request->path().size() <= request->target.size());
    (void)request->keepAlive();
    return 0;
}
