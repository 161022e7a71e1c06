/*
 * Turns an OpenSSH client configuration into one resolved host per plain name. Reader goes first:
 * it walks the file and its includes in reading order and stores a flat list of settings, each
 * with the blocks it stands under, plus the names found on Host lines. Only when that is done does
 * resolve go over the list once per name, since blocks further down, or in another file, can still
 * add values. The order of the list decides the result, as the first value that applies is kept.
 */
#include "sshfiles/ssh_config.hpp"

#include <glob.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <optional>

#include "sshfiles/config_lines.hpp"
#include "sshfiles/host_patterns.hpp"
#include "sshfiles/user_files.hpp"

namespace veltra::sshfiles {
namespace {

// OpenSSH's limit on nested includes.
constexpr int kMaxIncludeDepth = 16;

// When a line applies: every enclosing block's patterns match the name (an
// Include inside a Host block is read under that block). A Match block never does.
struct Block {
    bool isMatch = false;
    std::vector<std::string> patterns;
};
using Conditions = std::vector<Block>;

struct Setting {
    std::string keyword;
    std::string value;  // the first argument
    Conditions conditions;
};

struct Configuration {
    std::vector<std::string> aliases;
    std::vector<Setting> settings;
};

bool applies(const Conditions& conditions, const std::string& alias) {
    // With no conditions this is true, so lines above the first Host apply to every name. A
    // setting under `Host a.lab b`, in a file included under `Host *.lab`, carries two blocks:
    // a.lab passes both, b fails the first.
    return std::all_of(conditions.begin(), conditions.end(),
                       [&](const Block& b) { return !b.isMatch && matchesPatternList(b.patterns, alias); });
}

std::string expandTilde(const std::string& path, const std::string& home) {
    if (path == "~") return home;
    if (path.starts_with("~/")) return home + path.substr(1);
    return path;
}

class Reader {
public:
    Reader(std::string home, std::string sshDirectory)
        : home_(std::move(home)), sshDirectory_(std::move(sshDirectory)) {}

    Status read(const std::string& path, const Conditions& outer, int depth) {
        char resolved[PATH_MAX];
        // The resolved path makes a file recognisable behind a symbolic link or another spelling;
        // where it can't be resolved, the path as given has to do.
        const std::string identity = ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
        if (depth > kMaxIncludeDepth || std::find(chain_.begin(), chain_.end(), identity) != chain_.end()) {
            return {};  // an Include loop or a chain deeper than OpenSSH reads
        }
        auto text = readIfPresent(path, "SSH 配置文件");
        if (!text) return text.error();
        if (!text->has_value()) return {};
        chain_.push_back(identity);
        // The result is held so that the file leaves chain_ on failure too. Because it leaves, a
        // second Include of the same file further on is read again; only a file still being read
        // is refused.
        Status done = readText(**text, outer, depth);
        chain_.pop_back();
        return done;
    }

    // Moves the result out, so it is to be called once, after the last read.
    Configuration take() { return std::move(config_); }

private:
    Status readText(const std::string& text, const Conditions& outer, int depth) {
        // Local to this file: a Host block opened in an included file ends with it, and the
        // including file goes on under its own block.
        std::optional<Block> block;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const auto directive = parseConfigLine(std::string_view(text).substr(start, end - start));
            start = end + 1;
            if (!directive) continue;
            Conditions here = outer;
            if (block) here.push_back(*block);
            if (directive->keyword == "host") {
                block = Block{false, directive->arguments};
                for (const std::string& name : directive->arguments) {
                    if (isPlainName(name) &&
                        std::find(config_.aliases.begin(), config_.aliases.end(), name) == config_.aliases.end()) {
                        config_.aliases.push_back(name);
                    }
                }
            } else if (directive->keyword == "match") {
                block = Block{true, {}};
            } else if (directive->keyword == "include") {
                for (const std::string& pattern : directive->arguments) {
                    // Read at this point and not later, so the included settings enter the list
                    // ahead of the lines that follow the Include.
                    if (Status s = include(pattern, here, depth); !s) return s;
                }
            } else if (!directive->arguments.empty()) {
                config_.settings.push_back({directive->keyword, directive->arguments.front(), std::move(here)});
            }
        }
        return {};
    }

    Status include(const std::string& pattern, const Conditions& conditions, int depth) {
        std::string path = expandTilde(pattern, home_);
        // `Include ""` gives an empty pattern, and front() below needs at least one character.
        if (path.empty()) return {};
        if (path.front() != '/') path = sshDirectory_ + "/" + path;
        glob_t found{};
        const int rc = ::glob(path.c_str(), 0, nullptr, &found);
        // Frees the list on each way out, the error return inside the loop included.
        std::unique_ptr<glob_t, void (*)(glob_t*)> release(&found, ::globfree);
        if (rc != 0) return {};  // nothing matches: OpenSSH reads nothing
        // glob returns the paths sorted, which fixes whose value comes first when several files
        // set the same keyword.
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            if (Status s = read(found.gl_pathv[i], conditions, depth + 1); !s) return s;
        }
        return {};
    }

    std::string home_;
    std::string sshDirectory_;
    std::vector<std::string> chain_;  // the files being read, outermost first
    Configuration config_;
};

// The percent tokens of IdentityFile that can be known before connecting.
std::string expandTokens(const std::string& text, const std::map<char, std::string>& tokens) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Replaced text isn't scanned again: `%%h` gives `%h`. An unknown token or a % at the end
        // stays as written.
        if (text[i] == '%' && i + 1 < text.size()) {
            if (text[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (const auto it = tokens.find(text[i + 1]); it != tokens.end()) {
                out += it->second;
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::optional<std::int64_t> portNumber(const std::string& text) {
    int port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The end test refuses trailing text such as `22x`; a number too large for int is caught by
    // ec.
    if (ec != std::errc{} || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
    return port;
}

SSHConfigHost resolve(const Configuration& config, const std::string& alias, const std::string& home) {
    std::map<std::string, std::string> first;
    for (const Setting& s : config.settings) {
        if (first.contains(s.keyword) || !applies(s.conditions, alias)) continue;
        // A bad port is passed over before it can count as the first value, so `Port abc` followed
        // by `Port 2200` gives 2200. This also guarantees a value where portNumber is dereferenced
        // below.
        if (s.keyword == "port" && !portNumber(s.value)) continue;
        first.emplace(s.keyword, s.value);
    }
    auto value = [&](const char* keyword) {
        const auto it = first.find(keyword);
        return it == first.end() ? std::string() : it->second;
    };
    SSHConfigHost host;
    host.Alias = alias;
    host.Host = first.contains("hostname") ? expandTokens(value("hostname"), {{'h', alias}}) : alias;
    if (first.contains("port")) host.Port = *portNumber(value("port"));
    host.Username = value("user");
    host.JumpHost = value("proxyjump") == "none" ? "" : value("proxyjump");
    if (first.contains("identityfile")) {
        // Host, Port and Username must be filled in by now, as %h, %p and %r take the resolved
        // values; without a User, %r is the local name.
        const std::string remoteUser = host.Username.empty() ? localUserName() : host.Username;
        host.IdentityFile = expandTokens(expandTilde(value("identityfile"), home), {{'d', home},
                                                                                    {'u', localUserName()},
                                                                                    {'h', host.Host},
                                                                                    {'p', std::to_string(host.Port)},
                                                                                    {'r', remoteUser}});
    }
    return host;
}

}  // namespace

nlohmann::json toJSON(const SSHConfigHost& host) {
    return {{"alias", host.Alias},
            {"host", host.Host},
            {"port", host.Port},
            {"username", host.Username},
            {"identityFile", host.IdentityFile},
            {"jumpHost", host.JumpHost}};
}

Result<std::vector<SSHConfigHost>> readSSHConfigHosts(const std::string& path, const std::string& home,
                                                      const std::string& sshDirectory) {
    Reader reader(home, sshDirectory);
    if (Status s = reader.read(path, {}, 0); !s) return s.error();
    const Configuration config = reader.take();
    std::vector<SSHConfigHost> hosts;
    for (const std::string& alias : config.aliases) hosts.push_back(resolve(config, alias, home));
    return hosts;
}

Result<std::vector<SSHConfigHost>> readUserSSHConfigHosts() {
    const std::string dir = userSSHDirectory();
    // No SSH directory counts as no hosts, not as an error.
    if (dir.empty()) return std::vector<SSHConfigHost>{};
    return readSSHConfigHosts(dir + "/config", userHome(), dir);
}

}  // namespace veltra::sshfiles
