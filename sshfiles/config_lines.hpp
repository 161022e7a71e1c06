// One line of an OpenSSH client configuration: a keyword (in lower case)
// separated from its arguments by white space or one `=`, arguments split at
// white space except inside double or single quotes, and a `#` that starts an
// argument ending the line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::sshfiles {

struct ConfigDirective {
    std::string keyword;
    std::vector<std::string> arguments;
};

// None for a blank line or a comment.
std::optional<ConfigDirective> parseConfigLine(std::string_view line);

}  // namespace veltra::sshfiles
