// The Host of the desktop window: events to the page in batches once the page
// is ready, native dialogs, screens and window geometry, all carried out on
// the GTK main thread for callers on any thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/host.hpp"
#include "hosts/gtk/desktop_notifier.hpp"
#include "hosts/gtk/gtk_dialogs.hpp"
#include "hosts/gtk/main_thread.hpp"

namespace veltra::gtk {

// Thread-safe as a Host; attach, detach, closeWindow and setPageReady belong
// to the main thread.
class GtkHost final : public Host {
public:
    explicit GtkHost(MainThread& main) : main_(main) {}

    // Main thread: the window and view the host works on; detach when the
    // window is destroyed (open dialogs are cancelled, events dropped).
    void attach(GtkWindow* window, WebKitWebView* view);
    void detach();
    bool attached() const { return window_ != nullptr; }

    // Main thread: cancels the open dialogs (a modal dialog would keep the
    // window from closing), then closes the window as the user would.
    void closeWindow();

    // Main thread: the page has (or, when a new load starts, has not yet)
    // registered its listeners. Events wait until it has.
    void setPageReady(bool ready);

    // Main thread: shows the page's alert, confirm or prompt as the window's
    // own dialog. Once the window has gone it ends unanswered (cancelled).
    void showScriptDialog(WebKitScriptDialog* dialog);

    void emit(std::string_view event, const nlohmann::json& payload) override;
    Result<std::string> openFile(const OpenFileDialog& dialog) override;
    Result<std::string> saveFile(const SaveFileDialog& dialog) override;
    Result<std::string> question(const QuestionDialog& dialog) override;
    Result<std::string> chooseFolder(const FolderDialog& dialog) override;
    Result<std::vector<std::string>> openMany(const OpenManyDialog& dialog) override;
    Result<std::vector<Screen>> screens() override;
    void setWindowSize(int width, int height) override;
    void centreWindow() override;
    void showNotification(const DesktopNotification& notification) override;
    void quit() override;
    void logWarning(std::string_view message) override;

private:
    void deliverEvents();
    Result<std::string> showDialog(std::function<void(GtkWindow*, DialogAnswer)> show);

    MainThread& main_;
    // Main thread only.
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    Dialogs dialogs_;
    std::unique_ptr<DesktopNotifier> notifier_;         // while attached
    std::optional<std::pair<int, int>> requestedSize_;  // gtk_window_resize takes effect later

    std::mutex eventsMu_;
    std::vector<std::pair<std::string, std::string>> events_;  // name, payload JSON
    bool pageReady_ = false;
    bool deliveryPosted_ = false;
};

}  // namespace veltra::gtk
