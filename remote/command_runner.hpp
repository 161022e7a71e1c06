// Running one remote command: the seam under every flow of the cluster's
// commands. RemoteConnection runs them over SSH; tests script the replies
// (tests/support/scripted_commands.hpp).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "remote/remote_errors.hpp"

namespace veltra::remote {

class CommandRunner {
public:
    virtual ~CommandRunner() = default;

    // Runs one command line and gives its standard output and standard error,
    // merged and trimmed of white space. A failing command that printed
    // something fails with exactly that text. A command that ran and exited
    // with a non-zero status fails with ErrorKind::NonZeroExit, a time-out
    // with ErrorKind::Timeout and the command time-out message, a lost or
    // closed connection with ErrorKind::ConnectionClosed. The limit covers
    // the wait for a free channel too.
    Result<std::string> Run(std::string_view command, std::chrono::milliseconds limit = kCommandTimeout) {
        return RunWithInput(command, {}, limit);
    }
    // As Run, with `input` as the command's standard input (none when empty).
    virtual Result<std::string> RunWithInput(std::string_view command, std::string_view input,
                                             std::chrono::milliseconds limit = kCommandTimeout) = 0;

protected:
    CommandRunner() = default;
    CommandRunner(const CommandRunner&) = default;
    CommandRunner& operator=(const CommandRunner&) = default;
};

}  // namespace veltra::remote
