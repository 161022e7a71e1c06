// What a dial asks the user while it authenticates: the prompts of one
// keyboard-interactive round, a key's passphrase. The asker blocks until the
// user answers; it gives one answer per prompt, or an error (the user
// cancelled, nobody answered in time, the client is closing).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace veltra::remote {

struct PromptLine {
    std::string text;
    bool echo = false;
};

struct AuthPrompt {
    std::string host;  // "host:port" of the server that asks
    std::string name;
    std::string instruction;
    std::vector<PromptLine> prompts;
    std::string keyFile = {};  // the private key file whose passphrase is asked; empty for any other question
};

using PromptAsker = std::function<Result<std::vector<std::string>>(const AuthPrompt&)>;

}  // namespace veltra::remote
