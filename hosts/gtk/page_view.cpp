#include "hosts/gtk/page_view.hpp"

#include <cstdio>
#include <cstdlib>

#include "hosts/asset.hpp"

namespace veltra::gtk {

using nlohmann::json;

namespace {

constexpr const char* kScheme = "veltra";
constexpr std::string_view kOrigin = "veltra://app";
constexpr const char* kPageURI = "veltra://app/";
constexpr const char* kMessageHandler = "veltra";

// A text member of a message; "" when it is missing or not a text.
std::string textMember(const json& message, const char* key) {
    // A text that failed to parse arrives here as a discarded value, not an object, so it too
    // yields "".
    auto it = message.is_object() ? message.find(key) : message.end();
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isOwnPageURI(std::string_view uri) {
    return uri.starts_with(kOrigin) && (uri.size() == kOrigin.size() || uri[kOrigin.size()] == '/');
}

// Answers a message of the page (main thread) and releases what the answer held.
void sendReply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text, bool pageAlive) {
    if (pageAlive) {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
    // Drops the two references handleMessage took, whether or not an answer went out. A second
    // call for the same message would release them twice.
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
}

#ifdef VELTRA_TEST_READY_SIGNAL
// Test builds only: the script in the file VELTRA_TEST_PAGE_SCRIPT names runs
// in the page once it is ready, doing what a user would (benchmarks connect
// the window this way without clicking).
void runTestPageScript(WebKitWebView* view) {
    const char* path = std::getenv("VELTRA_TEST_PAGE_SCRIPT");
    if (path == nullptr || *path == '\0') return;
    gchar* script = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path, &script, &length, nullptr)) {
        std::fputs("veltra: cannot read the test page script\n", stderr);
        return;
    }
    webkit_web_view_evaluate_javascript(view, script, static_cast<gssize>(length), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    g_free(script);
}
#endif

}  // namespace

PageWindow::PageWindow(PageProtocol& protocol, GtkHost& host, MainThread& main, const ExternalLinks& links)
    : protocol_(protocol), host_(host), main_(main), links_(links), loop_(g_main_loop_new(nullptr, FALSE)) {}

PageWindow::~PageWindow() {
    // Destroying the window emits "destroy", and onDestroy still uses loop_, so the loop is
    // released last. After a close by the user window_ is already null and nothing is destroyed
    // twice.
    if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
    g_main_loop_unref(loop_);
}

void PageWindow::build() {
    WebKitWebContext* context = webkit_web_context_get_default();
    static const bool registered = [context] {  // a scheme can be registered once per process
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // The handler gets no window as its data: the registration belongs to the process-wide
        // context and may outlive this PageWindow.
        webkit_web_context_register_uri_scheme(context, kScheme, onSchemeRequest, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
        return true;
    }();
    (void)registered;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    // The part after "::" is the signal's detail and must match kMessageHandler, or no message
    // reaches onMessage.
    g_signal_connect(content, "script-message-with-reply-received::veltra", G_CALLBACK(onMessage), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);

    // The context and the content manager can only be given at construction, so the view is made
    // with g_object_new. It keeps its own references, which is why the local ones are released
    // next.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                         "user-content-manager", content, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    // The same colour as the window's CSS below (246, 247, 251 is #F6F7FB), so no other shade
    // shows before the page has painted.
    const GdkRGBA background{246.0 / 255.0, 247.0 / 255.0, 251.0 / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);
    // TRUE marks the signal as handled, which keeps WebKit's context menu from opening.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, "Veltra");
    gtk_window_set_default_size(window_, 820, 460);
    GdkGeometry minimum{};
    minimum.min_width = 700;
    minimum.min_height = 420;
    gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #F6F7FB; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
    // Comes last, when both widgets exist; onDestroy undoes it with detach().
    host_.attach(window_, view_);
}

void PageWindow::show() {
    webkit_web_view_load_uri(view_, kPageURI);
    gtk_widget_show_all(GTK_WIDGET(window_));
}

void PageWindow::run() {
    show();
    g_main_loop_run(loop_);
}

void PageWindow::close() { host_.closeWindow(); }

// Runs however the window goes away, also from the destructor. The widgets are going, so the host
// lets go of them and both pointers are cleared; showsOwnPage then answers false. Quitting the
// loop lets run() return.
void PageWindow::onDestroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<PageWindow*>(self);
    w->host_.detach();
    w->window_ = nullptr;
    w->view_ = nullptr;
    g_main_loop_quit(w->loop_);
}

bool PageWindow::showsOwnPage() const {
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    return uri != nullptr && isOwnPageURI(uri);
}

void PageWindow::onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<Asset> asset;
    // A foreign origin, a missing path and an unknown asset all leave `asset` empty and end in the
    // same "not found" error.
    if (uri != nullptr && isOwnPageURI(uri) && path != nullptr) asset = findServedAsset(path);
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri != nullptr ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto size = static_cast<gssize>(asset->bytes.size());
    // The stream reads the asset's bytes in place, without a copy or a free function, so they must
    // stay valid until WebKit has read them.
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(), size, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    // The content type goes into the header set: setting headers replaces it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string contentType(asset->contentType);
    soup_message_headers_append(headers, "Content-Type", contentType.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // Only HTML carries the policy, as it governs the document and what that document loads. The
    // test is for a prefix, so "text/html; charset=utf-8" matches too.
    if (contentType.starts_with("text/html")) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    std::string(kPageContentSecurityPolicy).c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean PageWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
    // TRUE means the decision has been made here; FALSE leaves other kinds, such as responses, to
    // WebKit's default. A navigation to an https address is ignored, so the current page stays.
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri != nullptr && isOwnPageURI(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);  // the page opens addresses with host.openURL
            return TRUE;
        default: return FALSE;
    }
}

void PageWindow::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A reload also starts a load, so the host counts the page as not ready until the new document
    // sends "ready".
    if (event == WEBKIT_LOAD_STARTED) static_cast<PageWindow*>(self)->host_.setPageReady(false);
}

gboolean PageWindow::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    // Never WebKit's own dialog, whose title and buttons are not the window's.
    static_cast<PageWindow*>(self)->host_.showScriptDialog(dialog);
    return TRUE;
}

void PageWindow::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* w = static_cast<PageWindow*>(self);
    // Stored before the close, so that failure() already holds the reason when run() returns.
    w->failure_ = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                      ? "the page's web process exceeded its memory limit"
                      : "the page's web process ended unexpectedly";
    w->close();
}

// Checks the view's current address before it reads the message, then that the message is a text.
// Both refusals answer directly, before handleMessage takes any reference. TRUE tells WebKit that
// the reply is dealt with here, now or later.
gboolean PageWindow::onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self) {
    auto* w = static_cast<PageWindow*>(self);
    if (!w->showsOwnPage()) {
        webkit_script_message_reply_return_error_message(reply, "拒绝: 消息不是来自本程序的页面");
        return TRUE;
    }
    if (!jsc_value_is_string(message)) {
        webkit_script_message_reply_return_error_message(reply, "消息应为 JSON 文本");
        return TRUE;
    }
    gchar* text = jsc_value_to_string(message);
    std::string body(text != nullptr ? text : "");
    g_free(text);
    w->handleMessage(body, jsc_value_get_context(message), reply);
    return TRUE;
}

// Runs on the main thread and picks the action by "kind". Each branch must answer once and return
// or fall through to the end, because the answer also gives up the references taken here. All but
// "call" answer before this method returns.
void PageWindow::handleMessage(const std::string& text, JSCContext* context, WebKitScriptMessageReply* reply) {
    // Every message gets an answer through sendReply, which releases these.
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    // For answers given within the message handler, while the page is still there; hence the fixed
    // true.
    auto answer = [&](const Result<json>& result) { sendReply(reply, context, PageProtocol::envelope(result), true); };

    // Parses without exceptions: broken JSON gives a discarded value, whose kind reads as "" and
    // ends in the unknown-type error.
    json message = json::parse(text, nullptr, false);
    const std::string kind = textMember(message, "kind");
    if (kind == "call") {
        // The arguments are JSON text inside the JSON message, as in
        // {"kind":"call","name":"ListFiles","args":"[\"x\"]"}. Only their being a text is checked
        // here; PageProtocol::call parses them and wants an array.
        if (!message.contains("name") || !message["name"].is_string() || !message.contains("args") ||
            !message["args"].is_string()) {
            answer(Error("调用应给出操作名和参数的 JSON 文本"));
            return;
        }
        // The callback may run on a worker thread, or at once on this one when the call is
        // refused. Both ways the answer is posted, as WebKit objects belong to the main thread.
        // The posted task uses this object, which must therefore outlive it.
        protocol_.call(message["name"].get<std::string>(), message["args"].get<std::string>(),
                       [this, reply, context](PageReply answered) {
                           // After the window has closed the reply is only released: the process is ending.
                           main_.post([this, reply, context, text = std::move(answered.envelope)] {
                               // Asked when the task runs, not when it is posted: the window may
                               // close in between, and MainThread::close still runs tasks already
                               // queued.
                               sendReply(reply, context, text, host_.attached());
                           });
                       });
    } else if (kind == "ready") {
        // An empty json is null, so the page receives {"ok":true,"result":null}.
        answer(json());
        pageReady();
    } else if (kind == "helpURL") {
        answer(json(links_.helpURL()));
    } else if (kind == "openURL") {
        const std::string url = textMember(message, "url");
        // The address must pass the link check before the desktop is asked to open it; a refused
        // one returns the check's own error to the page.
        if (auto allowed = links_.check(url); !allowed) {
            answer(allowed.error());
            return;
        }
        GError* error = nullptr;
        if (!gtk_show_uri_on_window(window_, url.c_str(), GDK_CURRENT_TIME, &error)) {
            answer(Error("无法用系统浏览器打开 " + url));
            g_clear_error(&error);
            return;
        }
        answer(json());
    } else if (kind == "quit") {
        answer(json());
        // Posted rather than called, so the window closes from a later turn of the loop and not
        // inside WebKit's message signal, after the answer has been handed over.
        main_.post([this] { close(); });
    } else {
        answer(Error("未知的消息类型"));
    }
}

void PageWindow::pageReady() {
    // Set before protocol_.pageReady queues domReady on a worker, so the host already counts the
    // page as ready when that work starts.
    host_.setPageReady(true);
#ifdef VELTRA_TEST_READY_SIGNAL
    protocol_.pageReady([this] {
        std::fputs("veltra: page ready\n", stderr);
        std::fflush(stderr);
        main_.post([this] { runTestPageScript(view_); });
    });
#else
    protocol_.pageReady();
#endif
}

}  // namespace veltra::gtk
