#!/bin/sh
# An installed veltra under Xvfb, as the desktop sees it.
#
#   tests/desktop/installed-window.sh PREFIX SCREENSHOT.png [TIMEOUT_SECONDS]
#
# Starts PREFIX/bin/veltra (a product build or a test build) on a 1920x1080
# virtual screen with empty configuration directories, and checks that:
# - its window's WM_CLASS is the StartupWMClass of the installed launcher
#   entry, and the window carries the icon named there (found in the
#   installed hicolor theme);
# - the page's frame shows (recognised by its colours in a screenshot, so a
#   product build that reports nothing can be checked);
# - the help button, pressed from the keyboard, has the system's opener (a
#   stand-in browser, the default for HTML files) open the installed help
#   document;
# - SIGTERM ends it with status 0.
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 PREFIX SCREENSHOT.png [TIMEOUT_SECONDS]" >&2
    exit 2
fi
prefix=$(cd "$1" && pwd)
shot=$2
timeout_s=${3:-60}
for tool in Xvfb xdotool xprop import /usr/bin/convert; do
    command -v "$tool" >/dev/null || { echo "installed-window: $tool is missing" >&2; exit 2; }
done

. "$(dirname "$0")/lib.sh"

entry=$(launcher_entry "$prefix")
app_id=$(basename "$entry" .desktop)
wm_class=$(desktop_key "$entry" StartupWMClass)
icon=$(desktop_key "$entry" Icon)
help_index=$prefix/share/veltra/help/index.html
[ -f "$help_index" ] || fail "no help document at $help_index"

start_xvfb
use_test_browser
# The icon theme of the prefix is found like the system's.
XDG_DATA_DIRS=$prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
export XDG_DATA_DIRS

env -u DBUS_SESSION_BUS_ADDRESS "$prefix/bin/veltra" 2>"$work/stderr" &
app_pid=$!

window=$(visible_window "$app_id" "$app_pid")
class=$(xprop -id "$window" WM_CLASS)
[ "$class" = "WM_CLASS(STRING) = \"$wm_class\", \"$wm_class\"" ] ||
    fail "the window's $class does not match StartupWMClass=$wm_class of $entry"
echo "installed-window: $class (launcher entry $(basename "$entry"))"
xprop -id "$window" _NET_WM_ICON | grep -q 'Icon (' ||
    fail "the window carries no icon: $icon was not found in the icon theme"
echo "installed-window: the window carries the icon $icon"

wait_for_frame "$window" "$shot" "$timeout_s"
echo "installed-window: the page shows; screenshot $shot"

press_help "$window"
opened=$(opened_file 20)
[ "$(realpath "$opened")" = "$(realpath "$help_index")" ] ||
    fail "the help button opened $(cat "$work/opened"), not $help_index"
echo "installed-window: the help button opened $opened"

stop_with_sigterm "$app_pid"
app_pid=
echo "installed-window: passed"
