/*
 * Builds what the sending side of an SCP upload needs and reads the sink's replies. SCPReader asks
 * its source for more only once its buffer is used up, and readSCPAck turns the bytes into success
 * or an error.
 */
#include "files/scp_protocol.hpp"

#include "common/shell_quote.hpp"
#include "common/utf8.hpp"

namespace veltra::files {

std::string scpSinkCommand(std::string_view remoteDir, std::string_view tempName) {
    const std::string dir = quoteShellWord(remoteDir);
    const std::string temp = quoteShellWord(tempName);
    // `[ . -ef dir ]` compares the directory the shell is in with the one now at that path. The
    // code for a moved directory is returned only if `rm` succeeded; otherwise the exit is 1.
    return "cd -- " + dir + " || exit 1; LC_ALL=C scp -t " + dir + " || { rm -f -- " + temp + "; exit 1; }; [ . -ef " +
           dir + " ] || { rm -f -- " + temp + " && exit " + std::to_string(kSinkDirectoryMoved) + "; exit 1; }";
}

std::string scpFileHeader(std::uint64_t size, std::string_view name) {
    // The name goes in unquoted and a line feed ends the header, so it must pass fitsSCPHeader
    // first.
    return "C0644 " + std::to_string(size) + " " + std::string(name) + "\n";
}

bool fitsSCPHeader(std::string_view name) {
    // The length 3 is needed to include the NUL in the set.
    return name.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

bool SCPReader::fill() {
    if (at_ < end_) return true;
    // The first failure is kept and the source is not called again; bytes already buffered are
    // still handed out before it shows.
    if (failed_) return false;
    auto n = source_(buffer_, sizeof buffer_);
    if (!n) {
        failed_ = n.error();
        return false;
    }
    if (*n == 0) {
        failed_ = Error("EOF", ErrorKind::ConnectionClosed);
        return false;
    }
    at_ = 0;
    end_ = *n;
    return true;
}

Result<char> SCPReader::readByte() {
    if (!fill()) return *failed_;
    return buffer_[at_++];
}

Result<std::string> SCPReader::readLine() {
    std::string line;
    while (fill()) {
        const char c = buffer_[at_++];
        line.push_back(c);
        if (c == '\n') return line;
    }
    // A last line without a line feed is returned as it is; the next call reports the failure.
    if (line.empty()) return *failed_;
    return line;
}

Status readSCPAck(SCPReader& reader) {
    auto byte = reader.readByte();
    if (!byte) return Error::wrap("SCP 未返回确认: ", byte.error());
    if (*byte == 0) return {};
    auto line = reader.readLine();
    const std::string text = line ? utf8::trimSpace(*line) : std::string();
    if (!text.empty()) return Error(text);
    // Reached when no text followed the byte: 1 and a bare line feed give "SCP 返回错误码 1". The cast
    // keeps bytes above 127 from showing as negative.
    return Error("SCP 返回错误码 " + std::to_string(static_cast<unsigned char>(*byte)));
}

}  // namespace veltra::files
