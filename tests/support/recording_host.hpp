// A Host that records what the application asks of the window.
#pragma once

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/host.hpp"

namespace veltra::testing {

// Stands in for the window: requests are stored for the test to read back, and dialogs are
// answered from a queue that the test fills beforehand. Every dialog method turns its request into
// one line of text and passes it to answerDialog, which logs the line and takes the next answer.
// Events, notifications and dialog data are guarded by a mutex and handed out as copies, so a test
// can read them while the application works on another thread.
class RecordingHost : public Host {
public:
    struct Event {
        std::string name;
        nlohmann::json payload;
    };

    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mu_);
        events_.push_back({std::string(event), payload});
    }
    Result<std::string> openFile(const OpenFileDialog& d) override { return answerDialog("open " + d.title); }
    Result<std::string> saveFile(const SaveFileDialog& d) override {
        return answerDialog("save " + d.title + " " + d.defaultFileName);
    }
    Result<std::string> question(const QuestionDialog& d) override {
        return answerDialog("question " + d.title + " " + d.message);
    }

    Result<std::string> chooseFolder(const FolderDialog& d) override { return answerDialog("folder " + d.title); }
    // The answer holds the paths one a line.
    Result<std::vector<std::string>> openMany(const OpenManyDialog& d) override {
        auto answer = answerDialog("openMany " + d.title);
        if (!answer) return answer.error();
        std::vector<std::string> paths;
        // The answer "/a\n/b" gives "/a" from 0 to 2, then "/b" from 3 to the end at 5. A trailing
        // newline adds no empty path, and an empty answer gives an empty list.
        for (std::size_t at = 0; at < answer->size();) {
            const std::size_t end = std::min(answer->find('\n', at), answer->size());
            paths.push_back(answer->substr(at, end - at));
            at = end + 1;
        }
        return paths;
    }

    // The answers of the next dialogs, in order; a dialog with none fails.
    void answerDialogs(std::vector<std::string> answers) {
        // Adds to the answers not yet used; it doesn't replace them.
        std::lock_guard lock(mu_);
        for (auto& a : answers) answers_.push_back(std::move(a));
    }
    // Each dialog shown: its kind, title and (save) default name or (question) message.
    std::vector<std::string> dialogsShown() {
        std::lock_guard lock(mu_);
        return shown_;
    }
    Result<std::vector<Screen>> screens() override {
        if (!screensAvailable) return Error("no screens");
        return screenList;
    }
    void setWindowSize(int width, int height) override { sizes.emplace_back(width, height); }
    void centreWindow() override { ++centred; }
    void showNotification(const DesktopNotification& notification) override {
        std::lock_guard lock(mu_);
        notifications_.push_back(notification);
    }
    void quit() override { ++quits; }
    void logWarning(std::string_view message) override { warnings.emplace_back(message); }

    std::vector<Event> events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<DesktopNotification> notifications() {
        std::lock_guard lock(mu_);
        return notifications_;
    }

    // These public members are used without the mutex, so a test should set or read them only
    // while no other thread is calling the host.
    bool screensAvailable = true;
    std::vector<Screen> screenList;
    std::vector<std::pair<int, int>> sizes;
    int centred = 0;
    int quits = 0;
    std::vector<std::string> warnings;

private:
    Result<std::string> answerDialog(std::string shown) {
        std::lock_guard lock(mu_);
        // Logged before the queue is checked, so a dialog that fails for want of an answer still
        // appears in dialogsShown().
        shown_.push_back(std::move(shown));
        if (answers_.empty()) return Error("no dialogs in tests");
        // All kinds of dialog share one queue, so answers must be queued in the order the dialogs
        // will appear, whatever their kind.
        std::string answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    }

    std::mutex mu_;
    std::vector<Event> events_;
    std::vector<DesktopNotification> notifications_;
    std::deque<std::string> answers_;
    std::vector<std::string> shown_;
};

}  // namespace veltra::testing
