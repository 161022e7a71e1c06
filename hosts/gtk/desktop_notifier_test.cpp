// Desktop notifications over a private session bus (dbus-daemon) with a
// notification server played by the test, and without any bus.
#include "hosts/gtk/desktop_notifier.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace veltra::gtk {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

// Runs the default main context until `done` or the bound passes.
bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 5s) {
    // The deadline comes from the steady clock, so a change of the system time cannot stretch or
    // cut the wait.
    const auto until = std::chrono::steady_clock::now() + bound;
    // The iteration does not block, and the 2 ms sleep keeps the loop from spinning, so the
    // deadline is noticed even when no event ever arrives.
    while (!done() && std::chrono::steady_clock::now() < until)
        g_main_context_iteration(nullptr, FALSE), g_usleep(2000);
    // Asking once more counts a condition that came true in the last iteration. Callers that pass
    // a condition that is never true use this to run the loop for a fixed time.
    return done();
}

// A dbus-daemon of its own, stopped at the end.
class PrivateBus {
public:
    // The child's standard output is a pipe on which the daemon prints its address. If the pipe,
    // the fork or the exec fails, address_ stays empty, and the tests assert on that.
    PrivateBus() {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            // With --nofork the daemon keeps the forked pid, which is the one the destructor
            // signals. Descriptor 1 is the pipe by now.
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
            // _exit skips the exit handlers and stdio buffers inherited from the test process.
            _exit(127);
        }
        // The parent must drop its write end: otherwise read would never report end of file after
        // a child that died early, and the loop below would hang.
        close(out[1]);
        char buf[512];
        std::string text;
        ssize_t n;
        // The address may arrive in pieces, so reading goes on until the newline, end of file or
        // an error.
        while (text.find('\n') == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        }
        close(out[0]);
        address_ = text.substr(0, text.find('\n'));
    }
    ~PrivateBus() {
        // pid_ is -1 when nothing was started, and kill(-1) would signal every process the user
        // may signal. waitpid then reaps the daemon, so no zombie is left.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Plays org.freedesktop.Notifications: notes each Notify and answers id 7.
struct FakeServer {
    GDBusConnection* bus = nullptr;
    std::vector<std::string> shown;  // summary + " | " + body + " | replaces"
    guint owner = 0, registration = 0;
    // Set from the main loop once the bus grants the name; until then a Notify call may find no
    // server.
    bool named = false;

    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeServer*>(data);
        if (std::string(method) != "Notify") {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "");
            return;
        }
        const gchar *app, *icon, *summary, *body;
        guint32 replaces = 0;
        // "&s" borrows the text from `parameters`, so nothing is freed here, and the strings are
        // copied into `shown` before the call is answered.
        g_variant_get_child(parameters, 0, "&s", &app);
        g_variant_get_child(parameters, 1, "u", &replaces);
        g_variant_get_child(parameters, 2, "&s", &icon);
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        self->shown.push_back(std::string(summary) + " | " + body + " | " + std::to_string(replaces));
        // The fixed id 7 is what the tests rely on: a click on 7 must be recognised, and a
        // repeated notification must name 7 as the one it replaces.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    }

    explicit FakeServer(const std::string& address) {
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (bus == nullptr) return;
        // GDBus checks incoming calls against this description, so onCall can read the arguments
        // by position without testing their types.
        static const char* kXML =
            "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
            "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
            "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
            "</method></interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXML, nullptr);
        static const GDBusInterfaceVTable kVTable = {&FakeServer::onCall, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so a client that sees the name
        // also finds the object. `this` is the callback data, so the server must stay at its
        // address.
        registration = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                                         &kVTable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        owner = g_bus_own_name_on_connection(
            bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeServer*>(data)->named = true; },
            nullptr, this, nullptr);
    }
    ~FakeServer() {
        if (bus == nullptr) return;
        g_bus_unown_name(owner);
        g_dbus_connection_unregister_object(bus, registration);
        g_object_unref(bus);
    }
    void clicked(guint32 id) {
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
    }
};

TEST(DesktopNotifier, ShowsOnTheSessionBusAndReportsTheClick) {
    PrivateBus daemon;
    ASSERT_FALSE(daemon.address().empty()) << "dbus-daemon did not start";
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", daemon.address());
    FakeServer server(daemon.address());
    // Without this wait the first Notify could reach the bus before the name has an owner and
    // fail.
    ASSERT_TRUE(iterateUntil([&] { return server.named; }));

    std::vector<nlohmann::json> activated;
    DesktopNotifier notifier([&](const nlohmann::json& target) { activated.push_back(target); });
    notifier.show({"job-a-42", "作业失败", "prep · #42：退出码 3", {{"clusterId", "a"}, {"jobId", "42"}}});
    ASSERT_TRUE(iterateUntil([&] { return server.shown.size() == 1; }));
    EXPECT_EQ(server.shown[0], "作业失败 | prep · #42：退出码 3 | 0");

    server.clicked(7);
    ASSERT_TRUE(iterateUntil([&] { return activated.size() == 1; }));
    EXPECT_EQ(activated[0], (nlohmann::json{{"clusterId", "a"}, {"jobId", "42"}}));
    // The loop runs for 200 ms so that a wrongly reported click would have time to arrive before
    // the count is checked.
    server.clicked(8);  // not ours
    iterateUntil([] { return false; }, 200ms);
    EXPECT_EQ(activated.size(), 1u);

    // The same id again replaces the notification the server gave.
    notifier.show({"job-a-42", "作业失败", "again", {}});
    // "job-a-42" was answered with 7 the first time, so the replaces field is now 7 instead of 0.
    ASSERT_TRUE(iterateUntil([&] { return server.shown.size() == 2; }));
    EXPECT_EQ(server.shown[1], "作业失败 | again | 7");
}

TEST(DesktopNotifier, WithoutABusOrAServerNothingWaits) {
    {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "");
        // A directory that does not exist holds no bus socket, so the fallback finds nothing
        // either.
        ScopedEnv runtime("XDG_RUNTIME_DIR", "/nonexistent");
        EXPECT_EQ(sessionBusAddress(), "");
        DesktopNotifier notifier([](const nlohmann::json&) { ADD_FAILURE() << "no click without a bus"; });
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i) notifier.show({"n", "t", "b", {}});
        // No main loop runs in this block, so the bound measures what the three show calls
        // themselves take.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // no wait for a bus that is not there
    }
    // A bus without a notification server: the call fails soon, and later ones are dropped.
    PrivateBus daemon;
    ASSERT_FALSE(daemon.address().empty());
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", daemon.address());
    DesktopNotifier notifier([](const nlohmann::json&) {});
    const auto start = std::chrono::steady_clock::now();
    notifier.show({"n", "t", "b", {}});
    iterateUntil([] { return false; }, 1500ms);
    notifier.show({"n", "t", "b", {}});
    // 1.5 s of the 3 s are the deliberate loop run above, which leaves 1.5 s for the two show
    // calls.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace veltra::gtk
