// The hosts of the user's ~/.ssh/config that a cluster profile can be made
// from: every plain name on a `Host` line, with the values OpenSSH would use
// for it (the first value of each keyword wins, from every `Host` block that
// matches the name, `Host *` blocks further down included). `Include` is
// followed (globs, paths relative to ~/.ssh, nested, each file once per
// chain); `Match` blocks are not evaluated and give nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace veltra::sshfiles {

struct SSHConfigHost {
    std::string Alias;
    std::string Host;        // HostName, else the alias
    std::int64_t Port = 22;  // Port, else 22
    std::string Username;    // User, else ""
    // The first IdentityFile with `~` and OpenSSH's tokens %d %u %h %p %r %% expanded, else "".
    std::string IdentityFile;
    std::string JumpHost;  // ProxyJump ("none" is ""), else ""
};

// {alias, host, port, username, identityFile, jumpHost}
nlohmann::json toJSON(const SSHConfigHost& host);

// The hosts of the configuration at `path`, in the order of their first
// `Host` line; `home` is where `~` points and `sshDirectory` where relative
// Include paths start. No file: none.
Result<std::vector<SSHConfigHost>> readSSHConfigHosts(const std::string& path, const std::string& home,
                                                      const std::string& sshDirectory);

// The same for ~/.ssh/config.
Result<std::vector<SSHConfigHost>> readUserSSHConfigHosts();

}  // namespace veltra::sshfiles
