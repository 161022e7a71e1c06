// The names of an update package's entries: a name that is accepted stays
// inside the staging directory once joined to it, and is already clean.
#include <string>

#include "common/posix_path.hpp"
#include "fuzz/fuzz_check.hpp"
#include "update/extract_zip.hpp"

using namespace veltra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Names come from a C string: nothing after a NUL.
    std::string raw(fuzz::text(data, size));
    raw = raw.substr(0, raw.find('\0'));
    const auto name = update::safeZIPEntryName(raw);
    if (!name) return 0;
    FUZZ_CHECK(!name->empty());
    FUZZ_CHECK(name->find('\\') == std::string::npos);
    FUZZ_CHECK(posixPath::clean(*name) == *name);
    FUZZ_CHECK(update::safeZIPEntryName(*name) == name);

    const std::string staging = "/tmp/staging";
    const std::string joined = posixPath::clean(posixPath::join(staging, *name));
    FUZZ_CHECK(joined.starts_with(staging + "/") && joined.size() > staging.size() + 1);
    (void)update::skippedZIPEntry(*name);
    return 0;
}
