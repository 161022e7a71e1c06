/*
 * Matches host names against single wildcard patterns and against lists of them.
 * matchesPatternList runs matchesWildcard on its entries, and both sides are lower-cased there, so
 * callers may pass either case.
 */
#include "sshfiles/host_patterns.hpp"

#include "common/ascii_text.hpp"

namespace veltra::sshfiles {

bool matchesWildcard(std::string_view patternText, std::string_view nameText) {
    const std::string pattern = asciiLower(patternText), name = asciiLower(nameText);
    // Greedy matching with one back-tracking point, the last `*` seen.
    std::size_t p = 0, n = 0;
    std::size_t starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            // Lets the last * swallow one more byte and tries again from there: for `*ab` on
            // `aab`, the first a matches, b fails against the second a, and the retry from that a
            // succeeds.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool matchesPatternList(const std::vector<std::string>& patterns, std::string_view name) {
    bool matched = false;
    for (const std::string& pattern : patterns) {
        if (!pattern.empty() && pattern[0] == '!') {
            // A negated match ends the search whatever the order, so `*.example,!a.example`
            // refuses a.example though matched is already true.
            if (matchesWildcard(std::string_view(pattern).substr(1), name)) return false;
        } else if (matchesWildcard(pattern, name)) {
            matched = true;
        }
    }
    return matched;
}

bool isPlainName(std::string_view pattern) {
    return !pattern.empty() && pattern.find_first_of("*?!") == std::string_view::npos;
}

}  // namespace veltra::sshfiles
