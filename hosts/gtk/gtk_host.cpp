/*
 * Carries requests from other threads to the GTK main loop, and events the other way to the page.
 * Events are queued as JSON text under eventsMu_ with at most one delivery posted at a time, which
 * hands the whole queue to the page's script in one call. Dialog requests go through showDialog,
 * which posts the work and blocks its caller on a future until the user answers. The window, view,
 * notifier and dialogs have no lock: they are used on the main thread, and posted tasks test the
 * pointers when they run, because detach may have come in between.
 */
#include "hosts/gtk/gtk_host.hpp"

#include <algorithm>
#include <future>

#include "common/events.hpp"
#include "hosts/log_line.hpp"

namespace veltra::gtk {

void GtkHost::attach(GtkWindow* window, WebKitWebView* view) {
    window_ = window;
    view_ = view;
    // An activation goes through emit, so it waits in the queue like other events if the page is
    // not ready.
    notifier_ = std::make_unique<DesktopNotifier>([this](const nlohmann::json& target) {
        if (window_ != nullptr) gtk_window_present(window_);
        emit(events::notificationActivated.name, target);
    });
}

// The pointers are cleared before cancelAll, so whatever the cancelled answers run already finds
// the host detached. eventsMu_ is taken only afterwards: an answer that called emit while it was
// held would deadlock. deliveryPosted_ stays as it is, since a delivery already posted resets it
// when it runs.
void GtkHost::detach() {
    notifier_.reset();
    window_ = nullptr;
    view_ = nullptr;
    dialogs_.cancelAll();
    std::lock_guard lock(eventsMu_);
    pageReady_ = false;
    events_.clear();
}

void GtkHost::setPageReady(bool ready) {
    std::lock_guard lock(eventsMu_);
    pageReady_ = ready;
    // If post refuses the task the flag stays false, so the next emit or setPageReady tries again.
    if (ready && !events_.empty() && !deliveryPosted_) deliveryPosted_ = main_.post([this] { deliverEvents(); });
}

void GtkHost::emit(std::string_view event, const nlohmann::json& payload) {
    // The replace handler turns invalid UTF-8 into U+FFFD where dump would otherwise throw. The
    // work is done before the lock is taken, so other emitters do not wait for it.
    std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(eventsMu_);
    events_.emplace_back(std::string(event), std::move(text));
    // post is called with eventsMu_ held, so it must queue the task and not run it in place:
    // deliverEvents takes the same mutex.
    if (pageReady_ && !deliveryPosted_) deliveryPosted_ = main_.post([this] { deliverEvents(); });
}

void GtkHost::deliverEvents() {
    std::vector<std::pair<std::string, std::string>> batch;
    {
        std::lock_guard lock(eventsMu_);
        // Cleared under the same lock that empties the queue, so an event emitted after the swap
        // posts a new delivery and none is left behind.
        deliveryPosted_ = false;
        if (!pageReady_) return;  // a new page is loading: keep them for it
        batch.swap(events_);
    }
    if (view_ == nullptr || batch.empty()) return;
    std::string text = "[";
    for (const auto& [name, payload] : batch) {
        // Only the opening bracket means no comma yet. Two events give [["a",{"x":1}],["b",null]]:
        // the name is quoted by dump, the payload is JSON already.
        if (text.size() > 1) text += ',';
        text += '[';
        text += nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        text += ',';
        text += payload;
        text += ']';
    }
    text += ']';
    // The batch travels as an argument, never as script text.
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "batch", "s", text.c_str());
    webkit_web_view_call_async_javascript_function(view_, "window.__veltraHostDeliver(JSON.parse(batch));", -1,
                                                   g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
}

Result<std::string> GtkHost::showDialog(std::function<void(GtkWindow*, DialogAnswer)> show) {
    // The dialog is shown and answered by the main loop, so waiting for it on that thread would
    // never end.
    if (main_.isCurrent()) return Error("对话框不能在窗口自己的线程上等待");
    // Shared because DialogAnswer is a std::function, which must be copyable, and a promise is
    // not. The answer may come only once: a second set_value would throw.
    auto answer = std::make_shared<std::promise<Result<std::string>>>();
    auto chosen = answer->get_future();
    bool posted = main_.post([this, show = std::move(show), answer] {
        if (window_ == nullptr) {
            answer->set_value(std::string());
            return;
        }
        show(window_, [answer](Result<std::string> r) { answer->set_value(std::move(r)); });
    });
    if (!posted) return std::string();  // the window has closed: as if cancelled
    return chosen.get();
}

Result<std::string> GtkHost::openFile(const OpenFileDialog& dialog) {
    return showDialog([this, dialog](GtkWindow* w, DialogAnswer a) { dialogs_.showOpen(w, dialog, std::move(a)); });
}

Result<std::string> GtkHost::saveFile(const SaveFileDialog& dialog) {
    return showDialog([this, dialog](GtkWindow* w, DialogAnswer a) { dialogs_.showSave(w, dialog, std::move(a)); });
}

Result<std::string> GtkHost::chooseFolder(const FolderDialog& dialog) {
    return showDialog([this, dialog](GtkWindow* w, DialogAnswer a) { dialogs_.showFolder(w, dialog, std::move(a)); });
}

Result<std::vector<std::string>> GtkHost::openMany(const OpenManyDialog& dialog) {
    auto answer =
        showDialog([this, dialog](GtkWindow* w, DialogAnswer a) { dialogs_.showOpenMany(w, dialog, std::move(a)); });
    if (!answer) return answer.error();
    std::vector<std::string> paths;
    // "/a", NUL, "/b", NUL has size 6: the first pass takes 0 to 2 and goes on at 3, the second
    // takes 3 to 5 and stops at 6. A cancelled dialog gives "" and so an empty list. The last path
    // needs its NUL too, or find gives npos and the scan starts again at 0.
    for (std::size_t at = 0; at < answer->size();) {
        const std::size_t end = answer->find('\0', at);
        paths.push_back(answer->substr(at, end - at));
        at = end + 1;
    }
    return paths;
}

Result<std::string> GtkHost::question(const QuestionDialog& dialog) {
    return showDialog([this, dialog](GtkWindow* w, DialogAnswer a) { dialogs_.showQuestion(w, dialog, std::move(a)); });
}

Result<std::vector<Screen>> GtkHost::screens() {
    using Screens = Result<std::vector<Screen>>;
    return main_.invoke<Screens>(
        [this]() -> Screens {
            if (window_ == nullptr) return Error("窗口已关闭");
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
            GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window_));
            // A window not yet realized has no GdkWindow; then no screen is marked as current.
            GdkMonitor* current = own != nullptr ? gdk_display_get_monitor_at_window(display, own) : nullptr;
            std::vector<Screen> list;
            for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
                GdkMonitor* monitor = gdk_display_get_monitor(display, i);
                GdkRectangle geometry;
                gdk_monitor_get_geometry(monitor, &geometry);
                const int scale = gdk_monitor_get_scale_factor(monitor);
                Screen s;
                s.width = geometry.width;
                s.height = geometry.height;
                // GDK geometry is in application pixels: 1920 wide at scale 2 is 3840 device
                // pixels.
                s.physicalWidth = geometry.width * scale;
                s.physicalHeight = geometry.height * scale;
                s.isCurrent = monitor == current;
                s.isPrimary = gdk_monitor_is_primary(monitor) != FALSE;
                list.push_back(s);
            }
            return list;
        },
        Error("窗口已关闭"));
}

void GtkHost::setWindowSize(int width, int height) {
    main_.invoke<bool>(
        [this, width, height] {
            if (window_ == nullptr) return false;
            gtk_window_resize(window_, width, height);
            // Kept for centreWindow, which may run before the resize has taken effect.
            requestedSize_ = std::pair(width, height);
            return true;
        },
        false);
}

void GtkHost::centreWindow() {
    main_.invoke<bool>(
        [this] {
            if (window_ == nullptr) return false;
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
            GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window_));
            GdkMonitor* monitor = own != nullptr ? gdk_display_get_monitor_at_window(display, own)
                                                 : gdk_display_get_primary_monitor(display);
            // GDK may report no primary monitor, so the first one stands in.
            if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
            if (monitor == nullptr) return false;
            GdkRectangle area;
            gdk_monitor_get_workarea(monitor, &area);
            int width = 0;
            int height = 0;
            if (requestedSize_) {
                std::tie(width, height) = *requestedSize_;
            } else {
                gtk_window_get_size(window_, &width, &height);
            }
            // The resize may not have happened yet: centre the size asked for,
            // kept within the work area.
            const int fittedWidth = std::min(width, area.width);
            const int fittedHeight = std::min(height, area.height);
            if (fittedWidth != width || fittedHeight != height) {
                gtk_window_resize(window_, fittedWidth, fittedHeight);
                requestedSize_ = std::pair(fittedWidth, fittedHeight);
            }
            // With a work area of 1920x1040 at 0,0, a request for 2000x900 is fitted to 1920x900
            // and placed at 0,70.
            gtk_window_move(window_, area.x + (area.width - fittedWidth) / 2,
                            area.y + (area.height - fittedHeight) / 2);
            return true;
        },
        false);
}

void GtkHost::showScriptDialog(WebKitScriptDialog* dialog) {
    if (window_ != nullptr) dialogs_.showScript(window_, dialog);
}

void GtkHost::closeWindow() {
    dialogs_.cancelAll();
    if (window_ != nullptr) gtk_window_close(window_);
}

void GtkHost::showNotification(const DesktopNotification& notification) {
    // Posted without waiting, so the notifier is tested only when the task runs and may be gone by
    // then.
    main_.post([this, notification] {
        if (notifier_) notifier_->show(notification);
    });
}

void GtkHost::quit() {
    main_.post([this] { closeWindow(); });
}

void GtkHost::logWarning(std::string_view message) { writeLogLine("warning: " + std::string(message)); }

}  // namespace veltra::gtk
