// Job template documents: parsing never fails outright; a valid template has
// a run command, an invalid one says why.
#include "fuzz/fuzz_check.hpp"
#include "templates/job_template.hpp"

using namespace veltra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    const auto parsed = templates::parseJobTemplate("fuzz.md", text);
    if (parsed.Valid) {
        FUZZ_CHECK(parsed.Error.empty());
        FUZZ_CHECK(!parsed.Command.empty());
    } else {
        FUZZ_CHECK(!parsed.Error.empty());
    }
    (void)templates::toJSON(parsed).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The same document with CRLF line ends reads the same.
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    if (text.find('\r') == std::string_view::npos) {
        const auto again = templates::parseJobTemplate("fuzz.md", crlf);
        FUZZ_CHECK(again.Valid == parsed.Valid && again.Command == parsed.Command &&
                   again.Environment == parsed.Environment && again.Tags == parsed.Tags);
    }
    return 0;
}
