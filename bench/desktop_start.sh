#!/bin/sh
# Start-up time of the desktop window under Xvfb: from exec to the page's
# ready signal, each round with a fresh configuration directory; prints the
# median as one JSON row (see bench_rows.hpp). The data and cache directories
# (fontconfig's cache among them) stay from a first start that is not
# counted, as on a machine where the client has run before.
#
#   bench/desktop_start.sh VELTRA_BINARY [ROUNDS]
#
# The binary must be built with -DVELTRA_TEST_READY_SIGNAL=ON.
set -eu
bin=$1
rounds=${2:-7}
[ "$rounds" -ge 5 ] || rounds=5
. "$(dirname "$0")/../tests/desktop/lib.sh"
start_xvfb

times=
mkdir -p "$work/home/data" "$work/home/cache"
i=-1
while [ $i -lt "$rounds" ]; do
    i=$((i + 1))
    rm -rf "$work/home/config"
    mkdir -p "$work/home/config"
    : >"$work/stderr"
    start_ns=$(date +%s%N)
    env -u DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
        XDG_CACHE_HOME="$work/home/cache" "$bin" 2>"$work/stderr" &
    app_pid=$!
    until grep -q '^veltra: page ready$' "$work/stderr"; do
        kill -0 "$app_pid" 2>/dev/null || fail "veltra exited before the page was ready"
        [ $(($(date +%s%N) - start_ns)) -lt 30000000000 ] || fail "the page was not ready within 30 s"
        sleep 0.005
    done
    ms=$((($(date +%s%N) - start_ns) / 1000000))
    if [ $i -eq 0 ]; then
        echo "desktop_start: first start (not counted): ${ms} ms" >&2
    else
        echo "desktop_start: round $i of $rounds: ${ms} ms" >&2
        times="$times $ms"
    fi
    kill -TERM "$app_pid"
    wait "$app_pid" || true
    app_pid=
done

median=$(printf '%s\n' $times | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
met=$(awk -v m="$median" 'BEGIN { print (m < 600) ? "true" : "false" }')
printf '{"what":"desktop window: start to page ready (Xvfb)","veltra":"%s ms","peer":"—","ratio":null,"goal":"< 600 ms","met":%s}\n' \
    "$median" "$met"
