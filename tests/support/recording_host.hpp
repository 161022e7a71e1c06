// A Host that records what the application asks of the window.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/host.hpp"

namespace veltra::testing {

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
    Result<std::string> openFile(const OpenFileDialog&) override { return Error("no dialogs in tests"); }
    Result<std::string> saveFile(const SaveFileDialog&) override { return Error("no dialogs in tests"); }
    Result<std::string> question(const QuestionDialog&) override { return Error("no dialogs in tests"); }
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

    bool screensAvailable = true;
    std::vector<Screen> screenList;
    std::vector<std::pair<int, int>> sizes;
    int centred = 0;
    int quits = 0;
    std::vector<std::string> warnings;

private:
    std::mutex mu_;
    std::vector<Event> events_;
    std::vector<DesktopNotification> notifications_;
};

}  // namespace veltra::testing
