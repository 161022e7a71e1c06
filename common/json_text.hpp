// JSON text written byte for byte the same way everywhere it is part of a
// contract: ledger lines on the cluster, signed canonical bytes.
#pragma once

#include <string>
#include <string_view>

namespace veltra {

// The text in double quotes: `"` and `\` behind a backslash; \b \f \n \r \t;
// other characters below U+0020 as \u00xx (lower-case hex); <, > and & as
// \u003c, \u003e, \u0026; U+2028 and U+2029 as \u2028 and \u2029. Everything
// else stays as its UTF-8 bytes; invalid UTF-8 becomes U+FFFD first.
std::string jsonQuoted(std::string_view text);

}  // namespace veltra
