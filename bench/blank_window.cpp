// The floor under the desktop window's start-up: a bare GTK window with a
// WebKit view showing a one-line page, built and started the way `veltra`
// is (same libraries, same settings that matter for start-up). It says
// "blank_window: page ready" on standard error once the page has loaded, as
// the test builds of `veltra` say when theirs is ready, so
// bench/desktop_start.sh times both the same way.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::fputs("blank_window: page ready\n", stderr);
    std::fflush(stderr);
}

gboolean quit(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("blank_window: cannot open the display\n", stderr);
        return 1;
    }
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
    g_object_unref(settings);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 820, 460);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
    g_signal_connect_swapped(window, "delete-event", G_CALLBACK(quit), nullptr);
    g_unix_signal_add(SIGTERM, quit, nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>ready</p>", nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
