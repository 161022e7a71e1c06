#!/bin/sh
# Smoke test of the desktop window under Xvfb.
#
#   tests/desktop/smoke.sh VELTRA_BINARY SCREENSHOT.png [TIMEOUT_SECONDS]
#
# The binary must be built with -DVELTRA_TEST_READY_SIGNAL=ON, so that it
# reports "veltra: page ready" on standard error. The script starts it on a
# 1920x1080 virtual screen with empty configuration directories, waits for
# the page, checks that the window was sized for the screen (1280x800) and
# centred, saves a screenshot, prints the time from start to page ready,
# then stops the window with SIGTERM and expects exit status 0. First it
# checks that without a display the window fails with status 1 and a dated
# line on standard error.
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 VELTRA_BINARY SCREENSHOT.png [TIMEOUT_SECONDS]" >&2
    exit 2
fi
bin=$1
shot=$2
timeout_s=${3:-30}
for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "smoke: $tool is missing" >&2; exit 2; }
done

. "$(dirname "$0")/lib.sh"

# Without a display: status 1 and "YYYY/MM/DD HH:MM:SS message".
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$bin" 2>"$work/stderr" || status=$?
[ "$status" -eq 1 ] || fail "without a display veltra exited with status $status, expected 1"
grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .+' "$work/stderr" ||
    fail "without a display veltra wrote no dated line"
echo "smoke: without a display: $(cat "$work/stderr")"

start_xvfb

mkdir -p "$work/config" "$work/data" "$work/cache"
start_ns=$(date +%s%N)
env -u DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    XDG_CACHE_HOME="$work/cache" "$bin" 2>"$work/stderr" &
app_pid=$!

deadline_ns=$((start_ns + timeout_s * 1000000000))
while ! grep -q '^veltra: page ready$' "$work/stderr"; do
    kill -0 "$app_pid" 2>/dev/null || fail "veltra exited before the page was ready"
    [ "$(date +%s%N)" -lt "$deadline_ns" ] || fail "the page was not ready within ${timeout_s}s"
    sleep 0.02
done
ready_ms=$((($(date +%s%N) - start_ns) / 1000000))
echo "smoke: start to page ready: ${ready_ms} ms"

# The page-ready hook sized the window for the screen and centred it.
window=$(timeout 10 xdotool search --sync --onlyvisible --name '^Veltra$' | head -n 1)
[ -n "$window" ] || fail "no visible window named Veltra"
expected="1280x800+320+140"
i=0
while :; do
    geometry=$(xdotool getwindowgeometry --shell "$window" | tr '\n' ' ')
    actual=$(echo "$geometry" | sed -n 's/.*X=\([0-9-]*\) Y=\([0-9-]*\) WIDTH=\([0-9]*\) HEIGHT=\([0-9]*\).*/\3x\4+\1+\2/p')
    [ "$actual" = "$expected" ] && break
    i=$((i + 1))
    [ $i -le 50 ] || fail "window geometry is $actual, expected $expected"
    sleep 0.1
done
echo "smoke: window $actual"

sleep 0.5  # let the first frame paint
import -window root "$shot" || fail "cannot take the screenshot"
echo "smoke: screenshot $shot"

stop_with_sigterm "$app_pid"
app_pid=

# Apart from the test's ready line the window prints nothing of its own.
extra=$(grep -v '^veltra: page ready$' "$work/stderr" || true)
if [ -n "$extra" ]; then
    echo "smoke: note: other lines on standard error:" >&2
    echo "$extra" >&2
fi
echo "smoke: passed"
