// The questions a connect asks the user ("auth:prompt") and their answers
// (AnswerAuthPrompt). The connect's thread waits in `ask` until the page
// answers, cancels, the cluster is disconnected, the application shuts down,
// or the time for an answer has passed. Answers are handed to the asker only:
// never logged, never kept once taken.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/mutex.hpp"
#include "common/result.hpp"
#include "remote/auth_prompt.hpp"

namespace veltra {

// The payload of "auth:prompt".
struct AuthPromptEvent {
    std::string PromptID;
    std::string ClusterID;
    remote::AuthPrompt Prompt;
};

// Thread-safe.
class AuthPrompts {
public:
    using Emit = std::function<void(const AuthPromptEvent&)>;

    AuthPrompts(std::chrono::milliseconds answerTimeout, Emit emit);

    // Emits the prompt and waits for its answers (one per prompt).
    Result<std::vector<std::string>> ask(const std::string& clusterID, const remote::AuthPrompt& prompt);
    // The page's answer; no answers (null) cancels the connect.
    Status answer(const std::string& promptID, std::optional<std::vector<std::string>> answers);
    // Ends the waits of the cluster's prompts.
    void cancelCluster(const std::string& clusterID);
    // Ends every wait and refuses new prompts.
    void close();

private:
    enum class Ending { Waiting, Answered, Cancelled, Disconnected, Closed };
    struct Pending {
        std::string clusterID;
        Ending ending = Ending::Waiting;
        std::vector<std::string> answers;
    };

    const std::chrono::milliseconds answerTimeout_;
    const Emit emit_;
    Mutex mu_;
    CondVar changed_;
    std::map<std::string, Pending> pending_ GUARDED_BY(mu_);
    bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace veltra
