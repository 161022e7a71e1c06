// A scripted cluster for the command flows: a CommandRunner that answers each
// expected command line, in order, with its scripted reply or failure, and
// records what was sent. An unexpected line fails the test with both lines
// and is answered with an error; a scripted line never sent fails it too.
// Given a real runner, it checks the lines the same way and lets the real
// one answer them. Lines a flow sends at once are scripted with `atOnce`.
//
//   ScriptedCommands cluster({{jobs::kSinfoCommand, "debug*|up|..."}, {"scancel -- 7", missingCommand("scancel")}});
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "remote/command_runner.hpp"
#include "remote/remote_errors.hpp"

namespace veltra::testing {

// The failures as RemoteConnection gives them.
//
// A command that exited with `code`; what it printed is the message, as the
// real runner gives it, else the session's own words.
inline Error exitedWith(int code, std::string printed = "") {
    if (printed.empty()) printed = "远端进程以退出码 " + std::to_string(code) + " 结束";
    return Error(std::move(printed), ErrorKind::NonZeroExit);
}
// A command the login shell cannot find, as bash reports it.
inline Error missingCommand(std::string_view name) {
    return exitedWith(127, "bash: line 1: " + std::string(name) + ": command not found");
}
inline Error timedOut(std::chrono::milliseconds limit = remote::kCommandTimeout) {
    return remote::commandTimeoutError(limit);
}
inline Error connectionLost() { return Error("SSH 连接已中断: 连接被重置", ErrorKind::ConnectionClosed); }

// A failure as "<kind>: <message>", so that a table tells a time-out from a lost connection.
inline std::string failureText(const Error& e) {
    const char* kind = e.kind() == ErrorKind::Timeout            ? "timeout"
                       : e.kind() == ErrorKind::ConnectionClosed ? "closed"
                       : e.kind() == ErrorKind::NonZeroExit      ? "exit"
                                                                 : "other";
    return std::string(kind) + ": " + e.message();
}

struct ScriptedCommand {
    ScriptedCommand(std::string_view line, std::string_view output) : command(line), reply(std::string(output)) {}
    ScriptedCommand(std::string_view line, Error failure) : command(line), reply(std::move(failure)) {}

    std::string command;
    Result<std::string> reply;  // the trimmed output, or the failure
    bool withNext = false;      // sent at once with the next line (atOnce)
};

// Lines that a flow sends at once: they may come in any order, and none is
// answered before all have been sent. A flow that waits for one's reply
// before it sends the next fails the test (after kAtOnceWait).
inline constexpr std::chrono::seconds kAtOnceWait(10);
inline std::vector<ScriptedCommand> atOnce(std::vector<ScriptedCommand> lines) {
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) lines[i].withNext = true;
    return lines;
}

struct SentCommand {
    std::string command;
    std::string input;
    std::chrono::milliseconds limit;
};

// Thread-safe, so that a flow may run on a thread of its own.
class ScriptedCommands : public remote::CommandRunner {
public:
    explicit ScriptedCommands(std::vector<ScriptedCommand> script = {})
        : script_(std::move(script)), started_(script_.size()) {}
    ScriptedCommands(std::vector<ScriptedCommand> script, remote::CommandRunner& answering)
        : script_(std::move(script)), started_(script_.size()), answering_(&answering) {}
    ~ScriptedCommands() override {
        for (std::size_t i = next_; i < script_.size(); ++i) {
            ADD_FAILURE() << "scripted command line never sent: " << script_[i].command;
        }
    }
    ScriptedCommands(const ScriptedCommands&) = delete;
    ScriptedCommands& operator=(const ScriptedCommands&) = delete;

    // Appends expected lines (for a flow run more than once).
    void expect(std::vector<ScriptedCommand> more) {
        std::lock_guard lock(mu_);
        for (ScriptedCommand& c : more) script_.push_back(std::move(c));
        started_.resize(script_.size());
    }

    Result<std::string> RunWithInput(std::string_view command, std::string_view input,
                                     std::chrono::milliseconds limit) override {
        std::size_t line = 0;
        {
            std::unique_lock lock(mu_);
            sent_.push_back({std::string(command), std::string(input), limit});
            if (next_ >= script_.size()) {
                ADD_FAILURE() << "unexpected command line (no more were scripted):\n  sent: " << command;
                return Error("unscripted command line");
            }
            // The lines sent at once with the next expected one, any of them not yet sent.
            std::size_t end = next_;
            while (end + 1 < script_.size() && script_[end].withNext) ++end;
            line = next_;
            while (line <= end && (started_[line] || script_[line].command != command)) ++line;
            if (line > end) {
                ADD_FAILURE() << "unexpected command line:\n  expected: " << script_[next_].command
                              << "\n  sent:     " << command;
                return Error("unscripted command line");
            }
            started_[line] = true;
            const std::size_t first = next_;
            auto allStarted = [&] {
                for (std::size_t i = first; i <= end; ++i) {
                    if (!started_[i]) return false;
                }
                return true;
            };
            if (allStarted()) {
                next_ = end + 1;
                startedAll_.notify_all();
            } else if (!startedAll_.wait_for(lock, kAtOnceWait, allStarted)) {
                ADD_FAILURE() << "sent alone, not at once with the lines beside it: " << command;
            }
            if (answering_ == nullptr) return script_[line].reply;
        }
        return answering_->RunWithInput(command, input, limit);
    }

    std::vector<SentCommand> sent() const {
        std::lock_guard lock(mu_);
        return sent_;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const SentCommand& s : sent_) out.push_back(s.command);
        return out;
    }

private:
    mutable std::mutex mu_;
    std::vector<ScriptedCommand> script_;
    std::vector<bool> started_;  // by line of the script
    std::condition_variable startedAll_;
    remote::CommandRunner* answering_ = nullptr;
    std::size_t next_ = 0;
    std::vector<SentCommand> sent_;
};

}  // namespace veltra::testing
