#include "hosts/web/web_host.hpp"

#include "hosts/log_line.hpp"

namespace veltra::web {

std::string formatServerSentEvent(std::string_view event, const nlohmann::json& payload) {
    // Compact JSON has no line breaks, so the payload is one data line.
    std::string out = "event: ";
    for (char c : event) out += (c == '\r' || c == '\n') ? ' ' : c;
    out += "\ndata: ";
    out += payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += "\n\n";
    return out;
}

WebHost::WebHost(WebHostOptions options, std::function<void()> onQuit)
    : options_(options), onQuit_(std::move(onQuit)) {}

void WebHost::emit(std::string_view event, const nlohmann::json& payload) {
    std::string text = formatServerSentEvent(event, payload);
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        if (subscribers_.empty()) {
            held_.push_back(std::move(text));
            if (held_.size() > options_.maxHeldEvents) held_.pop_front();
            return;
        }
        for (auto& s : subscribers_) s.pending += text;
    }
    changed_.notify_all();
}

WebHost::SubscriberID WebHost::subscribe() {
    std::lock_guard lock(mu_);
    Subscriber s;
    for (auto& text : held_) s.pending += text;
    held_.clear();
    return subscribers_.insert(subscribers_.end(), std::move(s));
}

void WebHost::unsubscribe(SubscriberID id) {
    std::lock_guard lock(mu_);
    subscribers_.erase(id);
}

std::optional<std::string> WebHost::nextEvents(SubscriberID id, std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, wait, [&] { return closed_ || !id->pending.empty(); });
    if (closed_) return std::nullopt;
    std::string out;
    out.swap(id->pending);
    return out;
}

Result<std::size_t> WebHost::queueDialogAnswers(const nlohmann::json& answers) {
    if (!options_.scriptedDialogs) return Error("scripted dialogs are off (start veltra-web with --scripted-dialogs)");
    nlohmann::json list = answers.is_array() ? answers : nlohmann::json::array({answers});
    for (const auto& a : list) {
        bool valid = a.is_string() || (a.is_object() && (!a.contains("kind") || a["kind"].is_string()) &&
                                       (!a.contains("value") || a["value"].is_string()) &&
                                       (!a.contains("error") || a["error"].is_string()));
        if (!valid) return Error("a dialog answer is a text or an object {kind, value, error}", ErrorKind::InvalidArgument);
    }
    std::size_t queued = 0;
    {
        std::lock_guard lock(mu_);
        for (auto& a : list) answers_.push_back(std::move(a));
        queued = answers_.size();
    }
    changed_.notify_all();
    return queued;
}

Result<std::string> WebHost::showDialog(std::string_view kind, nlohmann::json announcement) {
    if (!options_.scriptedDialogs) {
        return Error("veltra-web shows no dialogs: start it with --scripted-dialogs to answer them from a test");
    }
    announcement["kind"] = std::string(kind);
    emit("shell:dialog", announcement);

    std::unique_lock lock(mu_);
    if (!changed_.wait_for(lock, options_.dialogAnswerWait, [&] { return closed_ || !answers_.empty(); })) {
        return Error("no answer came for the scripted " + std::string(kind) + " dialog");
    }
    if (closed_) return std::string();  // closing the window cancels its dialogs
    nlohmann::json answer = std::move(answers_.front());
    answers_.pop_front();
    lock.unlock();

    if (answer.is_string()) return answer.get<std::string>();
    if (answer.contains("kind") && answer["kind"].get<std::string>() != kind) {
        return Error("the scripted answer is for a " + answer["kind"].get<std::string>() + " dialog, not " +
                     std::string(kind));
    }
    if (answer.contains("error")) return Error(answer["error"].get<std::string>());
    return answer.value("value", std::string());
}

Result<std::string> WebHost::openFile(const OpenFileDialog& dialog) {
    return showDialog("open", {{"title", dialog.title}, {"showHiddenFiles", dialog.showHiddenFiles}});
}

Result<std::string> WebHost::saveFile(const SaveFileDialog& dialog) {
    return showDialog("save", {{"title", dialog.title},
                               {"defaultFileName", dialog.defaultFileName},
                               {"canCreateDirectories", dialog.canCreateDirectories},
                               {"showHiddenFiles", dialog.showHiddenFiles}});
}

Result<std::string> WebHost::question(const QuestionDialog& dialog) {
    return showDialog("question", {{"title", dialog.title},
                                   {"message", dialog.message},
                                   {"buttons", nlohmann::json::array({"取消", dialog.confirmButton})}});
}

Result<std::vector<Screen>> WebHost::screens() {
    Screen s;
    s.width = s.physicalWidth = 1920;
    s.height = s.physicalHeight = 1080;
    s.isCurrent = s.isPrimary = true;
    return std::vector<Screen>{s};
}

// The browser owns its window; there is nothing to size or move.
void WebHost::setWindowSize(int, int) {}
void WebHost::centreWindow() {}

void WebHost::showNotification(const DesktopNotification& notification) {
    emit("shell:notification", {{"id", notification.id},
                                {"title", notification.title},
                                {"body", notification.body},
                                {"target", notification.target}});
}

void WebHost::quit() { onQuit_(); }

void WebHost::logWarning(std::string_view message) { writeLogLine("warning: " + std::string(message)); }

void WebHost::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    changed_.notify_all();
}

}  // namespace veltra::web
