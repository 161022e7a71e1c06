// The sshd process that serves one connection to the test cluster: every
// command of the connection runs as its child. Killing it ends the connection
// from the server's side, as a login node that drops it would.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>

#include "tests/support/connected_app.hpp"

namespace veltra::testing {

// 0 when the connection cannot run a command.
inline pid_t serverProcessOf(ConnectedApp& c) { return static_cast<pid_t>(std::atoi(c.run("echo $PPID").c_str())); }

inline void killServerProcess(pid_t pid) {
    if (pid > 1) ::kill(pid, SIGKILL);
}

}  // namespace veltra::testing
