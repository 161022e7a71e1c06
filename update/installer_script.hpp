#pragma once

#include <string>

namespace veltra::update {

// The note the installer script leaves next to itself, in the update cache
// directory, when the update did not take: one word, "start" (the new
// executable did not start; the old one is back), "swap" (the new one could
// not be put in place; the old one is back) or "backup" (the old one could
// not be set aside; nothing was changed).
inline constexpr const char* kInstallFailureNote = "install-failed";

// The POSIX sh script that swaps the executables once the client has exited.
// Positional parameters: the client's process id, the target executable, the
// staged executable, the staging root and the script's own path. Whatever
// happens, the staging root and the script are removed, and a client is
// started again: the new one, or the old one with the note for it.
const std::string& installerScript();

}  // namespace veltra::update
