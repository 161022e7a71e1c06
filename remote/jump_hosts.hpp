// The jump hosts in front of a cluster, in OpenSSH's ProxyJump form:
// "[user@]host[:port]" separated by commas, each hop reached through the one
// before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "remote/host_key.hpp"

namespace veltra::remote {

struct JumpHop {
    std::string Host;
    std::int64_t Port = 0;  // 0 means 22
    std::string Username;   // empty: the profile's
    HostKeyPolicy Trust;    // what is known of this hop's host key
};

// The hops in the order they are dialled; "" and "none" mean none. Spaces
// around a hop are ignored; an IPv6 address with a port is written in
// brackets ("[::1]:2222").
Result<std::vector<JumpHop>> parseJumpHosts(std::string_view text);

// "host:port" as the hop is named to the user and in stored fingerprints;
// an IPv6 address in brackets.
std::string hostAndPort(const std::string& host, std::int64_t port);

}  // namespace veltra::remote
