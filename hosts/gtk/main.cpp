// veltra: the desktop client. One window shows the page; the application
// object behind it runs the page's operations.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>

#include "app/app.hpp"
#include "hosts/gtk/gtk_host.hpp"
#include "hosts/gtk/main_thread.hpp"
#include "hosts/gtk/page_view.hpp"
#include "hosts/log_line.hpp"
#include "hosts/page_protocol.hpp"
#include "hosts/worker_pool.hpp"

namespace {

constexpr std::size_t kCallThreads = 16;

// GLib calls this from the main loop and not inside the signal handler, so it may use GTK.
// Continuing keeps the source for later signals.
gboolean closeOnSignal(gpointer window) {
    static_cast<veltra::gtk::PageWindow*>(window)->close();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    // Without a session bus, accessibility and settings would look for one.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Must come before gtk_init_check; the final 0 keeps values the user has set.
    if (bus == nullptr || *bus == '\0') {
        setenv("NO_AT_BRIDGE", "1", 0);
        setenv("GSETTINGS_BACKEND", "memory", 0);
    }
    // A write to a closed pipe or socket then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    g_set_prgname("veltra");
    if (!gtk_init_check(&argc, &argv)) {
        veltra::writeLogLine("cannot open the display: the window cannot be shown");
        return 1;
    }

    veltra::gtk::MainThread mainThread;
    veltra::App app;
    veltra::WorkerPool pool(kCallThreads);
    veltra::PageProtocol protocol(app, pool);
    veltra::gtk::GtkHost host(mainThread);
    veltra::gtk::PageWindow window(protocol, host, mainThread);
    window.build();

    app.startup(host);
    g_unix_signal_add(SIGTERM, closeOnSignal, &window);
    g_unix_signal_add(SIGINT, closeOnSignal, &window);
    window.run();

    // From here posts are refused, so a worker asking for a dialog gets "" instead of waiting for
    // a loop that has ended.
    mainThread.close();
    app.shutdown();
    pool.stop();
    if (window.failure()) {
        veltra::writeLogLine(*window.failure());
        return 1;
    }
    return 0;
}
