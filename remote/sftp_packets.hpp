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

// The largest packet the client takes from a server (OpenSSH's own limit).
inline constexpr std::uint32_t kMaxPacket = 256 * 1024;

// A whole INIT packet for protocol version 3.
std::string init();

// A whole EXTENDED packet: the request id, the extension's name and its
// string arguments.
std::string extended(std::uint32_t id, std::string_view name, const std::vector<std::string_view>& arguments);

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
