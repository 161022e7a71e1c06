// The desktop window: a GTK window holding the web view that shows the page
// from the files compiled into the executable (scheme "veltra"), and the
// page's messages: calls of bound operations, the ready signal, helpURL,
// openURL, quit.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "hosts/gtk/external_links.hpp"
#include "hosts/gtk/gtk_host.hpp"
#include "hosts/gtk/main_thread.hpp"
#include "hosts/page_protocol.hpp"

namespace veltra::gtk {

// Not thread-safe: the GTK main thread alone uses it.
class PageWindow {
public:
    PageWindow(PageProtocol& protocol, GtkHost& host, MainThread& main, const ExternalLinks& links);
    ~PageWindow();
    PageWindow(const PageWindow&) = delete;
    PageWindow& operator=(const PageWindow&) = delete;

    // Builds the window and its web view with the window settings.
    void build();
    // Loads the page and shows the window.
    void show();
    // Shows the window and runs the main loop until the window has closed.
    void run();
    // Closes the window as the user would.
    void close();
    // Set when the window closed because the page's web process ended.
    const std::optional<std::string>& failure() const { return failure_; }
    WebKitWebView* view() const { return view_; }

private:
    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer unused);
    static gboolean onMessage(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer self);
    static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean onScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
    static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
    static void onDestroy(GtkWidget* window, gpointer self);

    void handleMessage(const std::string& text, JSCContext* context, WebKitScriptMessageReply* reply);
    void pageReady();
    bool showsOwnPage() const;

    PageProtocol& protocol_;
    GtkHost& host_;
    MainThread& main_;
    const ExternalLinks& links_;
    GMainLoop* loop_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::optional<std::string> failure_;
};

}  // namespace veltra::gtk
