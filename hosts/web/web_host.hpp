// The Host of the loopback web host: events go to Server-Sent-Events
// subscribers, dialogs are answered by a test script (or refused), and the
// screen and window are fixed fakes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/host.hpp"

namespace veltra::web {

struct WebHostOptions {
    bool scriptedDialogs = false;
    // How long a scripted dialog waits for its answer.
    std::chrono::milliseconds dialogAnswerWait{60'000};
    // Events kept while no page listens, for the first page that does.
    std::size_t maxHeldEvents = 10'000;
};

// Thread-safe: its own lock guards the subscribers, held events and answers.
class WebHost final : public Host {
public:
    explicit WebHost(WebHostOptions options, std::function<void()> onQuit);
    ~WebHost() override;
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    void emit(std::string_view event, const nlohmann::json& payload) override;
    Result<std::string> openFile(const OpenFileDialog& dialog) override;
    Result<std::string> saveFile(const SaveFileDialog& dialog) override;
    Result<std::string> chooseFolder(const FolderDialog& dialog) override;
    Result<std::vector<std::string>> openMany(const OpenManyDialog& dialog) override;
    Result<std::string> question(const QuestionDialog& dialog) override;
    Result<std::vector<Screen>> screens() override;
    void setWindowSize(int width, int height) override;
    void centreWindow() override;
    // Sent to the page as the event "host:notification" for tests to see.
    void showNotification(const DesktopNotification& notification) override;
    void quit() override;
    void logWarning(std::string_view message) override;

    // One listener of the event stream. Events emitted while nobody listened
    // go to the first subscriber.
    struct Subscriber {
        std::string pending;  // Server-Sent-Events text not yet written
        int wakeFD = -1;      // an eventfd, readable once events are pending or the host closed
    };
    using SubscriberID = std::list<Subscriber>::iterator;
    Result<SubscriberID> subscribe();
    void unsubscribe(SubscriberID id);
    // What to poll for the subscriber's events, together with its client.
    int wakeFD(SubscriberID id);
    // The events pending now ("" when none), nullopt once the host closed.
    std::optional<std::string> takeEvents(SubscriberID id);

    // Queues answers for scripted dialogs: a JSON array of answers, or one
    // answer. An answer is a text (the chosen path or button; "" cancels) or
    // an object {"kind"?: "open"|"save"|"question"|"folder"|"openMany",
    // "value"?: text or (openMany) a list of paths, "error"?: text}.
    Result<std::size_t> queueDialogAnswers(const nlohmann::json& answers);

    // The page's host.openURL: the browser opens the address in a new tab,
    // the host takes http and https addresses and keeps a list of them for tests.
    Status openURL(const std::string& url);
    std::vector<std::string> openedURLs();

    // Ends every event stream and every waiting dialog.
    void close();

private:
    // The answer's value (null when none was given or the host closed).
    Result<nlohmann::json> showDialog(std::string_view kind, nlohmann::json announcement);
    Result<std::string> showTextDialog(std::string_view kind, nlohmann::json announcement);

    const WebHostOptions options_;
    const std::function<void()> onQuit_;

    std::mutex mu_;
    std::condition_variable changed_;
    bool closed_ = false;
    std::list<Subscriber> subscribers_;
    std::deque<std::string> held_;  // events emitted while nobody listened
    std::deque<nlohmann::json> answers_;
    std::vector<std::string> openedURLs_;
};

// One Server-Sent-Events message: "event: NAME\ndata: JSON\n\n".
std::string formatServerSentEvent(std::string_view event, const nlohmann::json& payload);

}  // namespace veltra::web
