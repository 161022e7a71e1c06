// The source side of the SCP exchange with a remote `scp -t` sink: the
// command that starts the sink, the file header, and the sink's
// acknowledgements read from its standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace veltra::files {

// "LC_ALL=C scp -t '<dir>'", run in that directory, and then the removal of
// the temporary file it may have left: when the sink fails (after a dropped
// connection nobody else can), and when the directory was moved or renamed
// meanwhile, where only the shell, still inside it, finds the file. The
// latter ends with kSinkDirectoryMoved.
std::string scpSinkCommand(std::string_view remoteDir, std::string_view tempName);
inline constexpr int kSinkDirectoryMoved = 3;
// "C0644 <size> <name>\n".
std::string scpFileHeader(std::uint64_t size, std::string_view name);
// True when the name can travel in an SCP header (no line feed, carriage return or NUL).
bool fitsSCPHeader(std::string_view name);

// A buffered reader of the sink's standard output, 4096 bytes at a time.
class SCPReader {
public:
    // Up to `size` bytes; 0 at the end of the stream.
    using Source = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;
    explicit SCPReader(Source source) : source_(std::move(source)) {}

    // One byte, or the error "EOF" at the end of the stream.
    Result<char> readByte();
    // The bytes up to and including the next line feed, or to the end of the stream.
    Result<std::string> readLine();

private:
    bool fill();
    Source source_;
    char buffer_[4096] = {};
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    std::optional<Error> failed_;
};

// One acknowledgement: a 0 byte is success; any other byte fails with the
// line the sink sent after it.
Status readSCPAck(SCPReader& reader);

}  // namespace veltra::files
