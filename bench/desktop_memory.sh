#!/bin/sh
# Memory of the idle desktop client next to the floor WebKitGTK sets: the
# window starts under Xvfb with one saved profile of the test cluster (its
# host key already trusted), a page script types the password and presses
# "连接" as a user would, and after the connection has stood idle for a
# minute the Pss of the window's process and all its descendants (WebKit's
# web and network processes) is summed from /proc/PID/smaps_rollup. Beside
# it, under the same display, bench's blank_window (a bare WebKitGTK window
# showing a one-line page) starts once the client has connected and is
# measured the same way at the same moment, so that both share the
# machine's pages alike. Prints one JSON row (see bench_rows.hpp).
#
#   bench/desktop_memory.sh VELTRA_BINARY BLANK_WINDOW_BINARY [IDLE_SECONDS] [SCREENSHOT.png]
#
# The binary must be built with -DVELTRA_TEST_READY_SIGNAL=ON (the page
# script runs only in such builds); the test cluster must be up.
set -eu
bin=$1
blank=$2
idle=${3:-60}
shot=${4:-}
. "$(dirname "$0")/../tests/desktop/lib.sh"

env_file=${VELTRA_CLUSTER_DIR:-/var/tmp/veltra-test-cluster}/env
[ -r "$env_file" ] || fail "no $env_file: start the test cluster with testing/cluster up"
setting() { sed -n "s/^$1=//p" "$env_file" | head -n 1; }
host=$(setting SSH_HOST)
port=$(setting SSH_PORT)
password=$(setting TEST_PASSWORD_veltra1)
fingerprint=$(ssh-keyscan -t ed25519 -p "$port" "$host" 2>/dev/null | ssh-keygen -lf - | cut -d' ' -f2)
[ -n "$fingerprint" ] || fail "cannot read the host key of $host:$port"

mkdir -p "$work/config/Brackwell" "$work/blank-config" "$work/data" "$work/cache"
printf '{"clusters":[{"id":"be0c0ffee0000001","name":"bench","authType":"free","host":"%s","port":%s,"username":"veltra1","fingerprint":"%s"}],"submissions":[]}\n' \
    "$host" "$port" "$fingerprint" >"$work/config/Brackwell/config.json"
# The password goes into the page as a JSON string.
quoted=$(printf '%s' "$password" | sed 's/\\/\\\\/g; s/"/\\"/g')
cat >"$work/connect.js" <<JS
(() => {
  const timer = setInterval(() => {
    const input = document.querySelector('.password-input');
    const button = document.querySelector('.connect-button');
    if (!input || !button) return;
    input.value = "$quoted";
    input.dispatchEvent(new Event('input', { bubbles: true }));
    if (button.disabled) return;
    clearInterval(timer);
    button.click();
  }, 100);
})();
JS

start_xvfb
env -u DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    XDG_CACHE_HOME="$work/cache" VELTRA_TEST_PAGE_SCRIPT="$work/connect.js" "$bin" 2>"$work/stderr" &
app_pid=$!

# Connected: the window's process holds an established connection to sshd.
i=0
until ss -Htnp state established "( dport = :$port )" 2>/dev/null | grep -q "pid=$app_pid,"; do
    kill -0 "$app_pid" 2>/dev/null || fail "veltra exited before it connected"
    i=$((i + 1))
    [ $i -le 300 ] || fail "veltra did not connect within 30 s"
    sleep 0.1
done
# The bare window beside it.
env -u DBUS_SESSION_BUS_ADDRESS NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory XDG_CONFIG_HOME="$work/blank-config" \
    XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" "$blank" 2>"$work/blank-stderr" &
blank_pid=$!
i=0
until grep -q ': page ready$' "$work/blank-stderr"; do
    kill -0 "$blank_pid" 2>/dev/null || fail "the blank window exited before its page was ready"
    i=$((i + 1))
    [ $i -le 300 ] || fail "the blank window's page was not ready within 30 s"
    sleep 0.1
done
echo "desktop_memory: connected; idle for ${idle} s" >&2
sleep "$idle"
if [ -n "$shot" ]; then import -window root "$shot" 2>/dev/null || true; fi

# measure WHAT PID: sums the Pss of PID and its descendants into `mib`
# (MiB) and counts them in `count`; each process goes to standard error.
measure() {
    pids=$(ps -e -o pid=,ppid= | awk -v root="$2" '
        { parent[$1] = $2; order[NR] = $1 }
        END {
            keep[root] = 1; print root
            do { more = 0; for (i = 1; i <= NR; i++) { p = order[i]; if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; print p; more = 1 } } } while (more)
        }')
    total_kb=0
    for pid in $pids; do
        kb=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
        echo "desktop_memory: $1: pid $pid $(cat "/proc/$pid/comm" 2>/dev/null): ${kb:-0} kB Pss" >&2
        total_kb=$((total_kb + ${kb:-0}))
    done
    count=$(echo "$pids" | wc -w)
    mib=$(awk -v k="$total_kb" 'BEGIN { printf "%.0f", k / 1024 }')
}

measure veltra "$app_pid"
ours=$mib
ours_count=$count
measure "blank window" "$blank_pid"
kill -TERM "$blank_pid"
wait "$blank_pid" || true

ratio=$(awk -v m="$ours" -v f="$mib" 'BEGIN { printf "%.2f", m / f }')
met=$(awk -v m="$ours" 'BEGIN { print (m < 200) ? "true" : "false" }')
printf '{"what":"desktop client idle a minute after connecting: Pss of its %s processes","veltra":"%s MiB","peer":"%s MiB (blank WebKitGTK window, %s processes)","ratio":%s,"goal":"< 200 MiB","met":%s}\n' \
    "$ours_count" "$ours" "$mib" "$count" "$ratio" "$met"
