/*
 * Shows desktop notifications over a session bus connection that is opened by the first one shown.
 * Notifications wait in a queue until the connection is up; each reply then links our id and its
 * target to the server's id, which later signals use to find the target. The first failure to
 * connect or send turns notifications off and drops the queue. Callbacks hold a bare pointer to
 * the notifier, so they check for cancellation before they use it.
 */
#include "hosts/gtk/desktop_notifier.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "hosts/log_line.hpp"

namespace veltra::gtk {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;

// One Notify call in flight: the notifier it belongs to and our id.
struct NotifyCall {
    // Not owned, and valid only if the call wasn't cancelled, since the notifier's destructor
    // cancels.
    DesktopNotifier* notifier;
    std::string id;
    nlohmann::json target;
};

}  // namespace

// The environment's address wins; otherwise the "bus" socket in the runtime directory is used if
// it exists. With XDG_RUNTIME_DIR=/run/user/1000 the result is "unix:path=/run/user/1000/bus". An
// empty string means no bus was found.
std::string sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
        return address;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return "";
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return "";
    // Characters such as a comma or semicolon separate parts of a D-Bus address, so a path holding
    // one must be escaped.
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

DesktopNotifier::DesktopNotifier(std::function<void(const nlohmann::json& target)> activated)
    : activated_(std::move(activated)), cancellable_(g_cancellable_new()) {}

DesktopNotifier::~DesktopNotifier() {
    // Callbacks still queued see the cancellation and leave `this` alone.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (bus_ != nullptr) {
        if (signalSubscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, signalSubscription_);
        g_object_unref(bus_);
    }
}

void DesktopNotifier::unavailable(const std::string& why) {
    // Several calls in flight may fail one after another; only the first is logged.
    if (!unavailable_) writeLogLine("warning: 桌面通知不可用: " + why);
    unavailable_ = true;
    waiting_.clear();
}

void DesktopNotifier::show(const DesktopNotification& notification) {
    if (unavailable_) return;
    if (bus_ != nullptr) {
        send(notification);
        return;
    }
    // Queued before the connection is attempted, so anything shown while connecting waits for the
    // same attempt instead of starting a second one.
    waiting_.push_back(notification);
    if (connecting_) return;
    const std::string address = sessionBusAddress();
    if (address.empty()) {
        unavailable("没有会话总线");
        return;
    }
    connecting_ = true;
    g_dbus_connection_new_for_address(address.c_str(),
                                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, cancellable_, &DesktopNotifier::onConnected, this);
}

void DesktopNotifier::onConnected(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
    // Has to be ruled out before data is touched, because the notifier may already be destroyed.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;  // the notifier is gone
    }
    auto* self = static_cast<DesktopNotifier*>(data);
    self->connecting_ = false;
    if (bus == nullptr) {
        self->unavailable(error != nullptr ? error->message : "");
        if (error != nullptr) g_error_free(error);
        return;
    }
    self->bus_ = bus;
    // Subscribed before the queue is sent, so no click or close of those notifications is missed.
    self->signalSubscription_ =
        g_dbus_connection_signal_subscribe(bus, kService, kService, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           &DesktopNotifier::onSignal, self, nullptr);
    std::vector<DesktopNotification> waiting;
    waiting.swap(self->waiting_);
    for (const DesktopNotification& n : waiting) self->send(n);
}

void DesktopNotifier::send(const DesktopNotification& notification) {
    const auto earlier = serverIDs_.find(notification.id);
    // Zero asks the server for a new notification; an earlier id makes it replace the one on
    // screen.
    const std::uint32_t replaces = earlier == serverIDs_.end() ? 0 : earlier->second;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions alternate key and label; "default" is the key servers report when the notification
    // itself is clicked.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "查看");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Freed by onNotified, which GDBus also calls when the call fails, times out or is cancelled.
    auto* call = new NotifyCall{this, notification.id, notification.target};
    // The variant consumes both builders, so neither is cleared here. The final -1 leaves the
    // display time to the server.
    g_dbus_connection_call(bus_, kService, kPath, kService, "Notify",
                           g_variant_new("(susssasa{sv}i)", "Veltra", replaces, "", notification.title.c_str(),
                                         notification.body.c_str(), &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_,
                           &DesktopNotifier::onNotified, call);
}

void DesktopNotifier::onNotified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        // A timeout counts as well: one call unanswered for 5000 ms turns notifications off for
        // the life of this object.
        if (!cancelled) call->notifier->unavailable(error->message);
        g_error_free(error);
        return;
    }
    std::uint32_t serverID = 0;
    g_variant_get(reply, "(u)", &serverID);
    g_variant_unref(reply);
    call->notifier->serverIDs_[call->id] = serverID;
    // If the server kept the id for a replacement, this overwrites the old target, so a click
    // opens the newest one.
    call->notifier->targets_[serverID] = call->target;
}

void DesktopNotifier::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                               GVariant* parameters, gpointer data) {
    auto* self = static_cast<DesktopNotifier*>(data);
    const std::string name = signal;
    // The type is checked first because g_variant_get requires a matching format. The "&s" borrows
    // the text from the parameters, so it isn't freed.
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        std::uint32_t serverID = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &serverID, &action);
        if (const auto it = self->targets_.find(serverID); it != self->targets_.end()) self->activated_(it->second);
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        std::uint32_t serverID = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &serverID, &reason);
        self->targets_.erase(serverID);
        // Drops our id too, so the next notification with it starts anew instead of naming a
        // closed one.
        std::erase_if(self->serverIDs_, [serverID](const auto& entry) { return entry.second == serverID; });
    }
}

}  // namespace veltra::gtk
