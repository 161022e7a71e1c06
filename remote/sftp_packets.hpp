// The few SFTP version 3 packets the client writes and reads itself, for a
// request libssh2 has no call for: INIT and VERSION, one EXTENDED request and
// its STATUS reply. A packet is a 32-bit big-endian length, then the type
// byte and the fields; strings are a 32-bit length and the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::remote::sftpPackets {

inline constexpr unsigned char kInit = 1;
inline constexpr unsigned char kVersion = 2;
inline constexpr unsigned char kStatus = 101;
inline constexpr unsigned char kExtended = 200;
inline constexpr unsigned char kClose = 4;
inline constexpr unsigned char kOpenDir = 11;
inline constexpr unsigned char kReadDir = 12;
inline constexpr unsigned char kHandle = 102;
inline constexpr unsigned char kName = 104;
inline constexpr std::uint32_t kStatusEOF = 1;

// The largest packet the client takes from a server (OpenSSH's own limit).
inline constexpr std::uint32_t kMaxPacket = 256 * 1024;

// A whole INIT packet for protocol version 3.
std::string init();

// A whole EXTENDED packet: the request id, the extension's name and its
// string arguments.
std::string extended(std::uint32_t id, std::string_view name, const std::vector<std::string_view>& arguments);

// A whole request packet whose fields are the request id and one string
// (OPENDIR and its path, READDIR and CLOSE and their handle).
std::string withString(unsigned char type, std::uint32_t id, std::string_view text);

// The handle of a HANDLE packet's body answering request `id`; none when the
// body is no such packet.
std::optional<std::string> handle(std::string_view body, std::uint32_t id);

// One entry of a NAME packet: its file name and the attributes it carries.
struct NameEntry {
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t permissions = 0;
    std::int64_t modifiedAt = 0;
};

// The entries of a NAME packet's body answering request `id`; none when the
// body is no such packet or is cut short.
std::optional<std::vector<NameEntry>> names(std::string_view body, std::uint32_t id);

// The length in front of a packet; none when it is not a length the client
// takes (zero or above kMaxPacket).
std::optional<std::uint32_t> packetLength(std::string_view fourBytes);

// The extension names a VERSION packet's body (everything after the length)
// announces; none when the body is no VERSION packet.
std::optional<std::vector<std::string>> versionExtensions(std::string_view body);

// The status code of a STATUS packet's body answering request `id`; none
// when the body is no such packet.
std::optional<std::uint32_t> statusCode(std::string_view body, std::uint32_t id);

}  // namespace veltra::remote::sftpPackets
