# munged with its own key, socket, pid and log under $MUNGE_DIR.
# shellcheck shell=bash

# shellcheck disable=SC2153 # MUNGE_DIR comes from common.sh
readonly MUNGE_KEY="$MUNGE_DIR/munge.key"
readonly MUNGE_PID="$MUNGE_DIR/munged.pid"
readonly MUNGE_LOG="$MUNGE_DIR/munged.log"

munge_ready() { munge -n -S "$MUNGE_SOCKET" | unmunge -S "$MUNGE_SOCKET"; }

munge_up() {
  if pid_from "$MUNGE_PID" munged >/dev/null && munge_ready >/dev/null 2>&1; then return 0; fi
  stop_daemon munged "$MUNGE_PID" munged
  mkdir -p "$MUNGE_DIR"
  chown munge:munge "$MUNGE_DIR"
  chmod 755 "$MUNGE_DIR"
  if [[ ! -s $MUNGE_KEY ]]; then
    mungekey --create --keyfile="$MUNGE_KEY" || fail "mungekey failed"
  fi
  chown munge:munge "$MUNGE_KEY"
  chmod 400 "$MUNGE_KEY"
  say "starting munged"
  runuser -u munge -- munged --socket="$MUNGE_SOCKET" --key-file="$MUNGE_KEY" \
    --pid-file="$MUNGE_PID" --log-file="$MUNGE_LOG" --seed-file="$MUNGE_DIR/munged.seed" \
    </dev/null || fail "munged did not start" "$MUNGE_LOG"
  wait_until 10 munge_ready || fail "munged does not answer on $MUNGE_SOCKET" "$MUNGE_LOG"
}

munge_down() { stop_daemon munged "$MUNGE_PID" munged; }
