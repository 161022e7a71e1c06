// The command line of veltra-web. Besides the scripted dialogs it can point
// the update code at another update host, have it behave as the build of the
// Debian package, and shorten the limit of remote commands and the keepalive
// limits of connections, which is what browser tests do:
//
//   veltra-web [--scripted-dialogs] [--manifest-url URL] [--ca-file PEM]
//              [--update-key BASE64] [--version-code N] [--package-managed]
//              [--command-timeout SECONDS] [--keepalive-interval SECONDS]
//              [--keepalive-silence SECONDS]
//
// A connection sends a keepalive after --keepalive-interval without a word
// from the server and counts as lost after --keepalive-silence; the silence
// must be the longer.
//
// The CA file adds the authorities that the update host's certificate may
// chain to; certificates are always checked. --package-managed: updates are
// the system package manager's, as when the package's marker is installed.
#pragma once

#include <string>
#include <vector>

#include "app/app_settings.hpp"
#include "common/result.hpp"

namespace veltra::web {

struct CommandLine {
    bool scriptedDialogs = false;
    // The application's settings with the update options, the limit of
    // each remote command and file request and the keepalive limits applied.
    AppSettings settings;
};

inline constexpr const char* kUsage =
    "usage: veltra-web [--scripted-dialogs] [--manifest-url URL] [--ca-file PEM]\n"
    "                  [--update-key BASE64] [--version-code N] [--package-managed]\n"
    "                  [--command-timeout SECONDS] [--keepalive-interval SECONDS]\n"
    "                  [--keepalive-silence SECONDS]";

// The options in `args` (without the program name) applied over `settings`
// (the product's, with the build's update settings).
Result<CommandLine> parseCommandLine(const std::vector<std::string>& args, AppSettings settings);

}  // namespace veltra::web
