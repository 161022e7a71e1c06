// Desktop notifications through the session bus's
// org.freedesktop.Notifications service. Every bus step is asynchronous, so
// a desktop without a bus or without a notification server costs nothing: the
// notification is dropped (and noted in the log once).
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "app/host.hpp"

namespace veltra::gtk {

// Main thread only.
class DesktopNotifier {
public:
    // `activated` gets the target of a notification the user clicked.
    explicit DesktopNotifier(std::function<void(const nlohmann::json& target)> activated);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    void show(const DesktopNotification& notification);

private:
    static void onConnected(GObject* source, GAsyncResult* result, gpointer self);
    static void onNotified(GObject* source, GAsyncResult* result, gpointer call);
    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                         GVariant* parameters, gpointer self);
    void send(const DesktopNotification& notification);
    void unavailable(const std::string& why);

    const std::function<void(const nlohmann::json&)> activated_;
    GCancellable* cancellable_;
    GDBusConnection* bus_ = nullptr;
    guint signalSubscription_ = 0;
    bool connecting_ = false;
    bool unavailable_ = false;
    std::vector<DesktopNotification> waiting_;         // while the bus connects
    std::map<std::string, std::uint32_t> serverIDs_;   // our id → the server's
    std::map<std::uint32_t, nlohmann::json> targets_;  // the server's id → target
};

// The session bus's address without starting one: $DBUS_SESSION_BUS_ADDRESS,
// else $XDG_RUNTIME_DIR/bus when that socket exists; "" when there is none.
std::string sessionBusAddress();

}  // namespace veltra::gtk
