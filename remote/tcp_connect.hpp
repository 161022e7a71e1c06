// The TCP part of a dial: name resolution and connect, both before one
// deadline. A resolver that does not answer in time is left behind on its
// own thread, which then frees what it finds.
#pragma once

#include <netdb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "remote/deadline.hpp"

namespace veltra::remote {

// Resolves a host and a port as getaddrinfo does (0 or an EAI_ code; the
// list in *found, freed with freeaddrinfo). It runs on a thread of its own.
using Resolver = std::function<int(const std::string& host, const std::string& port, addrinfo** found)>;
int systemResolve(const std::string& host, const std::string& port, addrinfo** found);

// "host:port", or "[host]:port" when the host contains a colon.
std::string dialAddress(const std::string& host, std::int64_t port);

// A connected non-blocking socket, or why there is none: "无法解析主机名 %s",
// "连接 %s 被拒绝", "连接超时（%d 秒）" (ErrorKind::Timeout) and the like.
// `limit` is what the time-out message names.
Result<int> connectTCP(const std::string& host, std::int64_t port, const Resolver& resolve,
                       std::chrono::milliseconds limit);

}  // namespace veltra::remote
