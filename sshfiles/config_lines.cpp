/*
 * Cuts one configuration line into a lower-case keyword and its arguments, moving a single index
 * forward and keeping no state between lines. parseConfigLine finds the keyword and the separator,
 * then hands the rest to splitArguments.
 */
#include "sshfiles/config_lines.hpp"

#include "common/ascii_text.hpp"

namespace veltra::sshfiles {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void skipSpace(std::string_view text, std::size_t& i) {
    while (i < text.size() && isSpace(text[i])) ++i;
}

std::vector<std::string> splitArguments(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    for (;;) {
        skipSpace(text, i);
        // A # counts only where an argument would begin: `a#b` stays whole, `a #b` gives just a.
        if (i == text.size() || text[i] == '#') return out;
        std::string argument;
        char quote = '\0';
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (quote != '\0') {
                if (c == quote) quote = '\0';
                else argument += c;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (isSpace(c)) {
                break;
            } else if (c == '\\' && i + 1 < text.size() &&
                       (text[i + 1] == '"' || text[i + 1] == '\'' || text[i + 1] == '\\' || isSpace(text[i + 1]))) {
                argument += text[++i];
            } else {
                argument += c;
            }
        }
        // Pushed even when empty, so `""` gives one empty argument; an unclosed quote runs to the
        // end of the text.
        out.push_back(std::move(argument));
    }
}

}  // namespace

std::optional<ConfigDirective> parseConfigLine(std::string_view line) {
    std::size_t i = 0;
    skipSpace(line, i);
    if (i == line.size() || line[i] == '#') return std::nullopt;
    ConfigDirective directive;
    const std::size_t start = i;
    while (i < line.size() && !isSpace(line[i]) && line[i] != '=') ++i;
    directive.keyword = asciiLower(line.substr(start, i - start));
    skipSpace(line, i);
    // Takes at most one =, so `Port=22` and `Port = 22` both give port and 22.
    if (i < line.size() && line[i] == '=') ++i;
    directive.arguments = splitArguments(line.substr(i));
    return directive;
}

}  // namespace veltra::sshfiles
