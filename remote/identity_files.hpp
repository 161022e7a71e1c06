// The private key files a public-key login tries, and what their text says
// about them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace veltra::remote {

// OpenSSH's default identities in ~/.ssh, in the order it tries them.
inline constexpr const char* kDefaultIdentityNames[] = {"id_ed25519", "id_ecdsa", "id_rsa"};

// The files to try: the profile's own file ("~/" at its start stands for
// `home`), which must exist; or, for an empty one, those of the defaults
// under `home`/.ssh that exist, in order (none existing is an error).
Result<std::vector<std::string>> identityFiles(const std::string& identityFile, const std::string& home);

// Whether a private key file's text is protected by a passphrase: OpenSSH's
// own format names its cipher, PEM files say so in their header.
bool keyIsEncrypted(std::string_view keyText);

}  // namespace veltra::remote
