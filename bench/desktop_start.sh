#!/bin/sh
# Start-up time of the desktop window under Xvfb: from exec to the page's
# ready signal, each round with a fresh configuration directory, alternating
# with bench's blank_window (a bare GTK window with a WebKit view showing a
# one-line page: the floor WebKitGTK sets on this machine). Prints the
# medians as one JSON row (see bench_rows.hpp). The data and cache
# directories (fontconfig's cache among them) stay from a first start of
# each that is not counted, as on a machine where the client has run before.
#
#   bench/desktop_start.sh VELTRA_BINARY BLANK_WINDOW_BINARY [ROUNDS]
#
# VELTRA_BINARY must be built with -DVELTRA_TEST_READY_SIGNAL=ON.
set -eu
bin=$1
blank=$2
rounds=${3:-7}
[ "$rounds" -ge 5 ] || rounds=5
. "$(dirname "$0")/../tests/desktop/lib.sh"
start_xvfb
mkdir -p "$work/home/data" "$work/home/cache"

# start_ms BINARY: starts it, waits for its "page ready" line, stops it and
# prints the milliseconds from exec to that line.
start_ms() {
    rm -rf "$work/home/config"
    mkdir -p "$work/home/config"
    : >"$work/stderr"
    start_ns=$(date +%s%N)
    env -u DBUS_SESSION_BUS_ADDRESS NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory XDG_CONFIG_HOME="$work/home/config" \
        XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" "$1" 2>"$work/stderr" &
    app_pid=$!
    until grep -q ': page ready$' "$work/stderr"; do
        kill -0 "$app_pid" 2>/dev/null || fail "$1 exited before its page was ready"
        [ $(($(date +%s%N) - start_ns)) -lt 30000000000 ] || fail "$1: the page was not ready within 30 s"
        sleep 0.005
    done
    echo $((($(date +%s%N) - start_ns) / 1000000))
    kill -TERM "$app_pid"
    wait "$app_pid" || true
    app_pid=
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "desktop_start: first starts (not counted): veltra $(start_ms "$bin") ms, blank window $(start_ms "$blank") ms" >&2
ours=
floor=
i=0
while [ $i -lt "$rounds" ]; do
    i=$((i + 1))
    a=$(start_ms "$bin")
    b=$(start_ms "$blank")
    echo "desktop_start: round $i of $rounds: veltra ${a} ms, blank window ${b} ms" >&2
    ours="$ours $a"
    floor="$floor $b"
done

m=$(median $ours)
f=$(median $floor)
ratio=$(awk -v m="$m" -v f="$f" 'BEGIN { printf "%.2f", m / f }')
met=$(awk -v m="$m" 'BEGIN { print (m < 600) ? "true" : "false" }')
printf '{"what":"desktop window: start to page ready (Xvfb)","veltra":"%s ms","peer":"%s ms (blank WebKitGTK window)","ratio":%s,"goal":"< 600 ms","met":%s}\n' \
    "$m" "$f" "$ratio" "$met"
