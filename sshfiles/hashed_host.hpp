// Hashed host names of known_hosts ("|1|salt|hash", as `ssh-keygen -H` and
// HashKnownHosts write them): base64 of a salt and of HMAC-SHA1(salt, name).
#pragma once

#include <string_view>

namespace veltra::sshfiles {

bool isHashedHost(std::string_view field);

// Whether the hashed field was made from `name`; false for a malformed field.
bool matchesHashedHost(std::string_view field, std::string_view name);

}  // namespace veltra::sshfiles
