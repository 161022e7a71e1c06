#pragma once

#include <string>

namespace veltra::update {

// The POSIX sh script that swaps the executables once the client has exited.
// Positional parameters: the client's process id, the target executable, the
// staged executable, the staging root and the script's own path.
const std::string& installerScript();

}  // namespace veltra::update
