/*
 * Carries events from the application to stream subscribers and scripted answers back to its
 * dialogs. emit() appends text to every subscriber's buffer and signals its eventfd; the reader
 * polls that descriptor and drains the buffer with takeEvents(). showDialog() announces a dialog
 * through emit(), then waits on the condition variable until queueDialogAnswers() supplies an
 * answer. One mutex guards all of this state, and close() releases both the stream readers and the
 * waiting dialogs.
 */
#include "hosts/web/web_host.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ascii_text.hpp"
#include "hosts/log_line.hpp"

namespace veltra::web {
namespace {

// Adds one to the eventfd counter; several wakes before a read merge into one readable state.
void wake(int fd) {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::string formatServerSentEvent(std::string_view event, const nlohmann::json& payload) {
    // Compact JSON has no line breaks, so the payload is one data line.
    std::string out = "event: ";
    // A line break would end the field and let the name add fields of its own, so it becomes a
    // space.
    for (char c : event) out += (c == '\r' || c == '\n') ? ' ' : c;
    out += "\ndata: ";
    // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
    out += payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += "\n\n";
    return out;
}

WebHost::WebHost(WebHostOptions options, std::function<void()> onQuit)
    : options_(options), onQuit_(std::move(onQuit)) {}

WebHost::~WebHost() {
    for (auto& s : subscribers_) ::close(s.wakeFD);
}

void WebHost::emit(std::string_view event, const nlohmann::json& payload) {
    std::string text = formatServerSentEvent(event, payload);
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        if (subscribers_.empty()) {
            held_.push_back(std::move(text));
            // The oldest event goes first: with a limit of 10,000, the 10,001st event pushes out
            // the first. A limit of 0 holds nothing.
            if (held_.size() > options_.maxHeldEvents) held_.pop_front();
            return;
        }
        for (auto& s : subscribers_) {
            s.pending += text;
            wake(s.wakeFD);
        }
    }
}

Result<WebHost::SubscriberID> WebHost::subscribe() {
    // Non-blocking, because takeEvents() reads with mu_ held and may be called when nothing has
    // been signalled.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return Error(std::string("无法接收事件: ") + std::strerror(errno));
    std::lock_guard lock(mu_);
    Subscriber s;
    s.wakeFD = fd;
    for (auto& text : held_) s.pending += text;
    held_.clear();
    // A subscriber that joins after close() is woken too, so its first poll returns and
    // takeEvents() reports the end.
    if (!s.pending.empty() || closed_) wake(fd);
    // List iterators survive the insertion and removal of other elements, which lets one serve as
    // the subscriber's ID until its own unsubscribe().
    return subscribers_.insert(subscribers_.end(), std::move(s));
}

void WebHost::unsubscribe(SubscriberID id) {
    std::lock_guard lock(mu_);
    ::close(id->wakeFD);
    subscribers_.erase(id);
}

int WebHost::wakeFD(SubscriberID id) {
    std::lock_guard lock(mu_);
    return id->wakeFD;
}

std::optional<std::string> WebHost::takeEvents(SubscriberID id) {
    std::lock_guard lock(mu_);
    std::uint64_t count = 0;
    // One read resets the counter, however many wakes it holds. Reading and swapping under the
    // same lock as emit() means no event can slip in between with its wake-up lost. After close()
    // the read clears that wake-up as well, so the caller must act on the nullopt and not poll
    // again.
    while (::read(id->wakeFD, &count, sizeof count) < 0 && errno == EINTR) {
    }
    if (closed_) return std::nullopt;
    std::string out;
    out.swap(id->pending);
    return out;
}

Result<std::size_t> WebHost::queueDialogAnswers(const nlohmann::json& answers) {
    if (!options_.scriptedDialogs) return Error("脚本对话框未开启（请用 --scripted-dialogs 启动 veltra-web）");
    nlohmann::json list = answers.is_array() ? answers : nlohmann::json::array({answers});
    // The whole list is checked before anything is queued, so one bad answer rejects the batch.
    for (const auto& a : list) {
        // Accepts a text or a list of texts, whatever the kind. A list for a "folder" dialog
        // therefore passes here and fails only when showTextDialog() reads it.
        auto valueValid = [](const nlohmann::json& v) {
            if (v.is_string()) return true;
            if (!v.is_array()) return false;
            for (const auto& path : v) {
                if (!path.is_string()) return false;
            }
            return true;
        };
        bool valid = a.is_string() || (a.is_object() && (!a.contains("kind") || a["kind"].is_string()) &&
                                       (!a.contains("value") || valueValid(a["value"])) &&
                                       (!a.contains("error") || a["error"].is_string()));
        if (!valid) return Error("对话框的答复应为文本或对象 {kind, value, error}", ErrorKind::InvalidArgument);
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

Result<nlohmann::json> WebHost::showDialog(std::string_view kind, nlohmann::json announcement) {
    if (!options_.scriptedDialogs) {
        return Error("veltra-web 不显示对话框: 请用 --scripted-dialogs 启动它，由测试给出答复");
    }
    announcement["kind"] = std::string(kind);
    // Must come before mu_ is taken, since emit() locks the same mutex.
    emit("host:dialog", announcement);

    std::unique_lock lock(mu_);
    // The predicate is tested before sleeping, so an answer queued ahead of the dialog is used at
    // once.
    if (!changed_.wait_for(lock, options_.dialogAnswerWait, [&] { return closed_ || !answers_.empty(); })) {
        return Error("脚本对话框（" + std::string(kind) + "）没有等到答复");
    }
    if (closed_) return nlohmann::json();  // closing the window cancels its dialogs
    nlohmann::json answer = std::move(answers_.front());
    // The answer is removed before its kind is compared, so a mismatched one is used up and the
    // next dialog gets the one after it.
    answers_.pop_front();
    lock.unlock();

    if (answer.is_string()) return answer;
    // A plain text, or an object without "kind", fits any dialog.
    if (answer.contains("kind") && answer["kind"].get<std::string>() != kind) {
        return Error("脚本给出的答复属于 " + answer["kind"].get<std::string>() + " 对话框，而不是 " +
                     std::string(kind) + " 对话框");
    }
    if (answer.contains("error")) return Error(answer["error"].get<std::string>());
    // An object with neither "error" nor "value" gives null, which the callers treat as a
    // cancelled dialog.
    return answer.value("value", nlohmann::json());
}

Result<std::string> WebHost::showTextDialog(std::string_view kind, nlohmann::json announcement) {
    auto answer = showDialog(kind, std::move(announcement));
    if (!answer) return answer.error();
    if (answer->is_null()) return std::string();
    if (!answer->is_string()) return Error("脚本给出的答复应为文本（" + std::string(kind) + " 对话框）");
    return answer->get<std::string>();
}

Result<std::string> WebHost::openFile(const OpenFileDialog& dialog) {
    return showTextDialog("open", {{"title", dialog.title}, {"showHiddenFiles", dialog.showHiddenFiles}});
}

Result<std::string> WebHost::saveFile(const SaveFileDialog& dialog) {
    return showTextDialog("save", {{"title", dialog.title},
                                   {"defaultFileName", dialog.defaultFileName},
                                   {"canCreateDirectories", dialog.canCreateDirectories},
                                   {"showHiddenFiles", dialog.showHiddenFiles}});
}

Result<std::string> WebHost::question(const QuestionDialog& dialog) {
    return showTextDialog("question", {{"title", dialog.title},
                                       {"message", dialog.message},
                                       {"buttons", nlohmann::json::array({"取消", dialog.confirmButton})}});
}

Result<std::string> WebHost::chooseFolder(const FolderDialog& dialog) {
    return showTextDialog("folder", {{"title", dialog.title}});
}

Result<std::vector<std::string>> WebHost::openMany(const OpenManyDialog& dialog) {
    auto answer = showDialog("openMany", {{"title", dialog.title}, {"showHiddenFiles", dialog.showHiddenFiles}});
    if (!answer) return answer.error();
    if (answer->is_null() || (answer->is_string() && answer->get<std::string>().empty())) {
        return std::vector<std::string>{};
    }
    if (!answer->is_array()) return Error("脚本给出的答复应为路径的列表（openMany 对话框）");
    // The conversion would throw on an element that is not a string; queueDialogAnswers() has
    // already refused such lists.
    return answer->get<std::vector<std::string>>();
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

Status WebHost::openURL(const std::string& url) {
    const auto colon = url.find(':');
    const std::string scheme = asciiUpper(std::string_view(url).substr(0, colon == std::string::npos ? 0 : colon));
    if (scheme != "HTTP" && scheme != "HTTPS") return Error("只能打开 http 或 https 地址");
    std::lock_guard lock(mu_);
    openedURLs_.push_back(url);
    return {};
}

std::vector<std::string> WebHost::openedURLs() {
    std::lock_guard lock(mu_);
    return openedURLs_;
}

void WebHost::showNotification(const DesktopNotification& notification) {
    emit("host:notification", {{"id", notification.id},
                               {"title", notification.title},
                               {"body", notification.body},
                               {"target", notification.target}});
}

void WebHost::quit() { onQuit_(); }

void WebHost::logWarning(std::string_view message) { writeLogLine("warning: " + std::string(message)); }

void WebHost::close() {
    {
        std::lock_guard lock(mu_);
        // Set under the lock so that a dialog between testing its predicate and falling asleep
        // cannot miss the notification below. Text still pending is not delivered, because
        // takeEvents() tests closed_ first.
        closed_ = true;
        for (auto& s : subscribers_) wake(s.wakeFD);
    }
    changed_.notify_all();
}

}  // namespace veltra::web
