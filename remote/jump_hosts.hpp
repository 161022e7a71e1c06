// Jump hosts in OpenSSH's ProxyJump form: "[user@]host[:port]", several
// separated by commas, the first dialled first. An IPv6 address is written
// in square brackets ("[::1]:2222").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace veltra::remote {

struct JumpHop {
    std::string user;  // empty: the profile's user name
    std::string host;
    std::int64_t port = 22;

    bool operator==(const JumpHop&) const = default;
};

// The hops of `text`; "" has none.
Result<std::vector<JumpHop>> parseJumpHosts(std::string_view text);

}  // namespace veltra::remote
