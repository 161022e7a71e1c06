// What a server sends before the SSH protocol starts: any number of lines of
// text, then its identification line "SSH-2.0-..." (RFC 4253, 4.2). libssh2
// 1.10 takes the first line it receives for the identification, so a dial
// hands it only what begins with that line; a server that sends too much
// before it, or an identification too long, is refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltra::remote {

class IdentificationScanner {
public:
    enum class State { Scanning, Found, Refused };

    // Lines and bytes a server may send before its identification, and the
    // longest identification line (its line break included).
    static constexpr std::size_t kMaxLines = 1024;
    static constexpr std::size_t kMaxBytes = 64 * 1024;
    static constexpr std::size_t kMaxIdentification = 255;

    // Takes the next bytes from the server while Scanning; the state after them.
    State feed(std::string_view bytes);
    State state() const { return state_; }
    // Once Found: the identification line and everything that came after it.
    std::string& found() { return found_; }

private:
    State refuse();
    State endLine();

    State state_ = State::Scanning;
    std::string line_;       // the current line while it may be the identification
    bool skipping_ = false;  // inside a line that is not the identification
    std::size_t lines_ = 0;
    std::size_t bytes_ = 0;
    std::string found_;
};

}  // namespace veltra::remote
