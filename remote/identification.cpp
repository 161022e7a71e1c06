#include "remote/identification.hpp"

namespace veltra::remote {
namespace {

constexpr std::string_view kPrefix = "SSH-";

}  // namespace

IdentificationScanner::State IdentificationScanner::refuse() {
    state_ = State::Refused;
    line_.clear();
    return state_;
}

IdentificationScanner::State IdentificationScanner::endLine() {
    skipping_ = false;
    line_.clear();
    return ++lines_ > kMaxLines ? refuse() : state_;
}

IdentificationScanner::State IdentificationScanner::feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size() && state_ == State::Scanning; ++i) {
        const char c = bytes[i];
        if (++bytes_ > kMaxBytes) return refuse();
        if (skipping_) {
            if (c == '\n') endLine();
            continue;
        }
        line_.push_back(c);
        const std::size_t compared = line_.size() < kPrefix.size() ? line_.size() : kPrefix.size();
        if (line_.compare(0, compared, kPrefix, 0, compared) != 0) {
            line_.clear();
            skipping_ = true;
            if (c == '\n') endLine();
            continue;
        }
        if (line_.size() > kMaxIdentification) return refuse();
        if (c == '\n') {
            found_ = std::move(line_);
            found_.append(bytes.substr(i + 1));
            state_ = State::Found;
        }
    }
    return state_;
}

}  // namespace veltra::remote
