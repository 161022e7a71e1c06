// The local user's OpenSSH directory and reading its files (never writing).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace veltra::sshfiles {

// $HOME (the password database's home when HOME is unset), without a
// trailing slash; empty when neither names one.
std::string userHome();

// userHome() + "/.ssh"; empty without a home.
std::string userSSHDirectory();

// The local user's login name ($USER when the password database has none).
std::string localUserName();

// The file's contents; none when it does not exist; when it cannot be read,
// an error in the user's words ("读取 <what> <path>: why").
Result<std::optional<std::string>> readIfPresent(const std::string& path, std::string_view what);

}  // namespace veltra::sshfiles
