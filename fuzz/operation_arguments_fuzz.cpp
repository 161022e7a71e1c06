// The page's arguments to every bound operation, read and checked without
// running the operation: any JSON array is either read or refused as an
// invalid argument.
#include <string>

#include "app/app.hpp"
#include "fuzz/fuzz_check.hpp"

using namespace veltra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto args = nlohmann::json::parse(fuzz::text(data, size), nullptr, false);
    if (args.is_discarded()) return 0;
    for (std::string_view operation : App::operationNames()) {
        const Status checked = App::checkArguments(operation, args);
        if (!checked) FUZZ_CHECK(checked.error().is(ErrorKind::InvalidArgument));
    }
    return 0;
}
