/*
 * Walks the output line by line, splits each into a reused vector and hands it to the callback,
 * which must copy or move out what it wants to keep.
 */
#include "jobs/pipe_fields.hpp"

#include "common/utf8.hpp"

namespace veltra::jobs {

void forEachPipeRecord(std::string_view output, std::size_t fields,
                       const std::function<void(const std::vector<std::string>&)>& take) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The last line needs no line feed: end becomes the size, and start then passes it.
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        const std::string line = utf8::trimSpace(output.substr(start, end - start));
        start = end + 1;

        pieces.clear();
        std::size_t from = 0;
        // Stops one piece early so the last takes the rest: with 3 fields, "a|b|c|d" gives a, b
        // and "c|d".
        while (pieces.size() + 1 < fields) {
            const std::size_t bar = line.find('|', from);
            if (bar == std::string::npos) break;
            pieces.push_back(utf8::trimSpace(std::string_view(line).substr(from, bar - from)));
            from = bar + 1;
        }
        pieces.push_back(utf8::trimSpace(std::string_view(line).substr(from)));
        if (pieces.size() == fields) take(pieces);
    }
}

}  // namespace veltra::jobs
