// The command line of veltra-web. Besides the scripted dialogs it can point
// the update code at another update host, have it behave as the build of the
// Debian package, and shorten the limit of remote commands, which is what
// browser tests do:
//
//   veltra-web [--scripted-dialogs] [--manifest-url URL] [--ca-file PEM]
//              [--update-key BASE64] [--version-code N] [--package-managed]
//              [--command-timeout SECONDS]
//
// The CA file adds the authorities that the update host's certificate may
// chain to; certificates are always checked. --package-managed: updates are
// the system package manager's, as when the package's marker is installed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "update/settings.hpp"

namespace veltra::web {

struct CommandLine {
    bool scriptedDialogs = false;
    update::UpdateSettings update;
    // The limit of each remote command and file request, when not the product's.
    std::optional<std::chrono::seconds> commandTimeout;
};

inline constexpr const char* kUsage =
    "usage: veltra-web [--scripted-dialogs] [--manifest-url URL] [--ca-file PEM]\n"
    "                  [--update-key BASE64] [--version-code N] [--package-managed]\n"
    "                  [--command-timeout SECONDS]";

// The options in `args` (without the program name) applied over the build's
// update settings `update`.
Result<CommandLine> parseCommandLine(const std::vector<std::string>& args, update::UpdateSettings update);

}  // namespace veltra::web
