// veltra: the desktop client. One window shows the page; the application
// object behind it runs the page's operations.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "app/app.hpp"
#include "hosts/gtk/external_links.hpp"
#include "hosts/gtk/gtk_host.hpp"
#include "hosts/gtk/main_thread.hpp"
#include "hosts/gtk/page_view.hpp"
#include "hosts/help_centre.hpp"
#include "hosts/log_line.hpp"
#include "hosts/page_protocol.hpp"
#include "hosts/worker_pool.hpp"

namespace {

constexpr std::size_t kCallThreads = 16;

gboolean closeOnSignal(gpointer window) {
    static_cast<veltra::gtk::PageWindow*>(window)->close();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    // Without a session bus, accessibility and settings would look for one.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') {
        setenv("NO_AT_BRIDGE", "1", 0);
        setenv("GSETTINGS_BACKEND", "memory", 0);
    }
    std::signal(SIGPIPE, SIG_IGN);
    // The application id names the window to the desktop (X11 WM_CLASS,
    // Wayland app_id) and matches the launcher entry and the icon.
    g_set_prgname(VELTRA_APP_ID);
    g_set_application_name("Veltra");
    if (!gtk_init_check(&argc, &argv)) {
        veltra::writeLogLine("cannot open the display: the window cannot be shown");
        return 1;
    }
    gdk_set_program_class(VELTRA_APP_ID);  // after gtk_init, which derives one from the prgname
    gtk_window_set_default_icon_name(VELTRA_APP_ID);

    veltra::gtk::MainThread mainThread;
    veltra::App app;
    veltra::WorkerPool pool(kCallThreads);
    veltra::PageProtocol protocol(app, pool);
    veltra::gtk::GtkHost host(mainThread);
    const veltra::gtk::ExternalLinks links(std::string(veltra::helpCentreURL()), veltra::gtk::installedHelpDirectory());
    veltra::gtk::PageWindow window(protocol, host, mainThread, links);
    window.build();

    // Until here a stop signal ends the process at once, as it does again
    // once the window has closed: removing the last source of a signal gives
    // it back its default action, so a signal during the shut-down ends it.
    app.startup(host);
    const guint onTerm = g_unix_signal_add(SIGTERM, closeOnSignal, &window);
    const guint onInt = g_unix_signal_add(SIGINT, closeOnSignal, &window);
    window.run();
    g_source_remove(onTerm);
    g_source_remove(onInt);

    mainThread.close();
    app.shutdown();
    pool.stop();
    if (window.failure()) {
        veltra::writeLogLine(*window.failure());
        return 1;
    }
    return 0;
}
