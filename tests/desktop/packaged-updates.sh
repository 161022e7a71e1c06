#!/bin/sh
# The installed client leaves its updates to the package manager exactly when
# the package's marker is there.
#
#   tests/desktop/packaged-updates.sh PREFIX SCREENSHOT.png
#
# Starts PREFIX/bin/veltra under Xvfb twice: with PREFIX/share/veltra/
# package-manager moved aside, and with it back. The sidebar's update item
# must read the same while the first one runs, and otherwise in the second
# ("由 apt 更新" instead of "检查更新"), as screenshots of the window show (the
# product build reports nothing). SCREENSHOT.png is the second window.
set -eu

[ $# -eq 2 ] || { echo "usage: $0 PREFIX SCREENSHOT.png" >&2; exit 2; }
prefix=$(cd "$1" && pwd)
marker=$prefix/share/veltra/package-manager
shot=$2
for tool in Xvfb xdotool import /usr/bin/convert compare; do
    command -v "$tool" >/dev/null || { echo "packaged-updates: $tool is missing" >&2; exit 2; }
done

. "$(dirname "$0")/lib.sh"

[ -f "$marker" ] || fail "no package marker at $marker"
app_id=$(basename "$(launcher_entry "$prefix")" .desktop)
start_xvfb
use_test_browser

# item WINDOW OUT: the sidebar's help and update items of a screenshot.
item() {
    import -window "$1" "$work/item-shot.png" 2>/dev/null || fail "no screenshot of the window"
    /usr/bin/convert "$work/item-shot.png" -crop 240x120+0+450 +repage "$2"
}
differing() {
    compare -metric AE "$1" "$2" null: 2>&1 || :
}

# run: starts the window and waits for the page's frame; sets window.
run() {
    env -u DBUS_SESSION_BUS_ADDRESS "$prefix/bin/veltra" 2>"$work/stderr" &
    app_pid=$!
    window=$(visible_window "$app_id" "$app_pid")
    wait_for_frame "$window" "$shot" 60
}

mv "$marker" "$work/marker"
restore() {
    [ -f "$work/marker" ] && mv "$work/marker" "$marker"
    cleanup
}
trap restore EXIT INT TERM

run
sleep 2
item "$window" "$work/plain-1.png"
sleep 1
item "$window" "$work/plain-2.png"
[ "$(differing "$work/plain-1.png" "$work/plain-2.png")" = 0 ] ||
    fail "the update item keeps changing in a window that updates itself"
stop_with_sigterm "$app_pid"
app_pid=

mv "$work/marker" "$marker"
run
i=0
until item "$window" "$work/packaged.png" && [ "$(differing "$work/plain-1.png" "$work/packaged.png")" != 0 ]; do
    i=$((i + 1))
    [ $i -le 80 ] || fail "with the package marker the update item still reads as without it (last screenshot: $shot)"
    sleep 0.25
done
import -window "$window" "$shot" 2>/dev/null || :
echo "packaged-updates: the update item says that the package manager updates the client; screenshot $shot"
stop_with_sigterm "$app_pid"
app_pid=
echo "packaged-updates: passed"
