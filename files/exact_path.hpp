// The exact bytes of a remote path as they travel to and from the page.
//
// JSON text is UTF-8, so a name that is not valid UTF-8 cannot be sent as it
// is: its display form (`name`, `path`, with U+FFFD in place of the invalid
// bytes) may equal the name of another file. Every path the page sends back
// for an operation is therefore the exact form (`rawPath`, `rawParent`):
//
//   - valid UTF-8 stays exactly as it is, so for such names the exact form
//     is the display form;
//   - every byte that is not part of a well-formed UTF-8 sequence (and a NUL
//     byte, which no path holds) is written as U+0000 followed by the byte's
//     two lower-case hexadecimal digits: "x\xFFy" travels as "x\u0000ffy".
//
// No POSIX name contains NUL, so the two kinds never collide, and "/" is
// never escaped, so the page may split and compare exact forms like paths.
// Each path has exactly one exact form; any other text holding a NUL, or
// bytes that are not valid UTF-8, is refused rather than guessed at.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace veltra::files {

// The exact form of a path's bytes.
std::string exactPathText(std::string_view bytes);

// The bytes of a path from the page: its exact form decoded, or
// "路径编码无效，无法确定要操作的文件或文件夹" for text that is no exact form.
Result<std::string> pathFromPage(std::string_view text);

}  // namespace veltra::files
