# Paths, ports and helpers shared by the test cluster scripts.
# shellcheck shell=bash disable=SC2034 # the constants serve the other files

STATE="${VELTRA_CLUSTER_DIR:-/var/tmp/veltra-test-cluster}"
# The path ends up in slurm.conf, sshd_config and command lines: keep it plain.
if [[ ! $STATE =~ ^(/[A-Za-z0-9._-]+)+/?$ || /$STATE/ == */../* || /$STATE/ == */./* ]]; then
  printf 'cluster: VELTRA_CLUSTER_DIR must be an absolute path of letters, digits, ".", "_", "-" and "/" without "." or ".." parts (got "%s")\n' "$STATE" >&2
  exit 2
fi
STATE="${STATE%/}"
readonly STATE
# up marks the directories it made; purge wipes nothing else.
readonly STATE_MARK="$STATE/.veltra-test-cluster"
readonly LOCK_FILE="$STATE.lock"
readonly LOG_DIR="$STATE/log"

# A second cluster (own state directory) can run beside the first with every
# port moved by VELTRA_CLUSTER_PORT_OFFSET.
PORT_OFFSET="${VELTRA_CLUSTER_PORT_OFFSET:-0}"
if [[ ! $PORT_OFFSET =~ ^[0-9]{1,5}$ ]] || ((10#$PORT_OFFSET > 30000)); then
  printf 'cluster: VELTRA_CLUSTER_PORT_OFFSET must be a number from 0 to 30000 (got "%s")\n' "$PORT_OFFSET" >&2
  exit 2
fi
PORT_OFFSET=$((10#$PORT_OFFSET))
readonly SSH_PORT=$((2222 + PORT_OFFSET)) SSH_KBD_PORT=$((2223 + PORT_OFFSET)) SSH_ROTATE_PORT=$((2224 + PORT_OFFSET))
readonly SSH_READONLY_PORT=$((2226 + PORT_OFFSET)) SSH_JUMP1_PORT=$((2227 + PORT_OFFSET))
readonly SSH_JUMP2_PORT=$((2228 + PORT_OFFSET)) SSH_BEHIND_PORT=$((2229 + PORT_OFFSET))
readonly MARIADB_PORT=$((26306 + PORT_OFFSET)) SLURMCTLD_PORT=$((26817 + PORT_OFFSET))
readonly SLURMD_PORT=$((26818 + PORT_OFFSET)) SLURMDBD_PORT=$((26819 + PORT_OFFSET))

readonly MUNGE_DIR="$STATE/munge"
readonly MUNGE_SOCKET="$MUNGE_DIR/munge.socket"
readonly SLURM_DIR="$STATE/slurm"
export SLURM_CONF="$SLURM_DIR/slurm.conf"
readonly CLUSTER_NAME=veltra

say() { printf 'cluster: %s\n' "$*" >&2; }

# fail MESSAGE [LOG...]: report a failure with the end of each named log, then exit 1.
fail() {
  local message=$1 log
  shift
  printf 'cluster: error: %s\n' "$message" >&2
  for log in "$@"; do
    [[ -s $log ]] || continue
    printf -- '--- last lines of %s ---\n' "$log" >&2
    tail -n 25 "$log" >&2
  done
  exit 1
}

now_ms() { local t=${EPOCHREALTIME/./}; printf '%s\n' "$((10#$t / 1000))"; }

# wait_until SECONDS COMMAND...: run COMMAND every 100 ms until it succeeds; 1 on time-out.
wait_until() {
  local deadline=$(($(now_ms) + $1 * 1000))
  shift
  until "$@" >/dev/null 2>&1; do
    (($(now_ms) < deadline)) || return 1
    sleep 0.1
  done
}

# start_detached OUTPUT COMMAND...: run a daemon in the foreground of its own
# session, in the background of this script; its pid is in $!.
start_detached() {
  local output=$1
  shift
  setsid "$@" </dev/null >>"$output" 2>&1 &
}

# wait_ready SECONDS PID COMMAND...: like wait_until, but gives up at once
# when the daemon PID exits.
wait_ready() {
  local deadline=$(($(now_ms) + $1 * 1000)) pid=$2
  shift 2
  until "$@" >/dev/null 2>&1; do
    pid_alive "$pid" && (($(now_ms) < deadline)) || return 1
    sleep 0.1
  done
}

# pid_alive PID: the process exists and is not a zombie.
pid_alive() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

# pid_from PIDFILE NAME: print the pid in PIDFILE if it is a live process named NAME.
pid_from() {
  local pid='' name
  read -r pid 2>/dev/null <"$1" || [[ -n $pid ]] || return 1
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  read -r name 2>/dev/null <"/proc/$pid/comm" || return 1
  [[ $name == "$2" ]] && pid_alive "$pid" && printf '%s\n' "$pid"
}

# stop_daemon LABEL PIDFILE NAME: end the daemon PIDFILE names (TERM, then KILL after 20 s).
stop_daemon() {
  local label=$1 pidfile=$2 pid
  if pid=$(pid_from "$pidfile" "$3"); then
    say "stopping $label (pid $pid)"
    kill -TERM "$pid" 2>/dev/null || true
    if ! wait_until 20 pid_gone "$pid"; then
      say "$label ignored SIGTERM; killing it"
      kill -KILL "$pid" 2>/dev/null || true
      wait_until 5 pid_gone "$pid" || fail "$label (pid $pid) does not die"
    fi
  fi
  rm -f "$pidfile"
}

pid_gone() { ! pid_alive "$1"; }

all_gone() {
  local pid
  for pid; do pid_alive "$pid" && return 1; done
  return 0
}

# descendants PID: the pids of every process below PID.
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { children[$2] = children[$2] " " $1 }
    END {
      n = split(children[root], queue)
      for (i = 1; i <= n; i++) {
        print queue[i]
        m = split(children[queue[i]], more)
        for (j = 1; j <= m; j++) queue[++n] = more[j]
      }
    }'
}

# end_processes PID...: HUP and TERM (shells in a terminal ignore TERM), KILL after 5 s.
end_processes() {
  (($#)) || return 0
  kill -HUP "$@" 2>/dev/null || true
  kill -TERM "$@" 2>/dev/null || true
  wait_until 5 all_gone "$@" || kill -KILL "$@" 2>/dev/null || true
}

# write_if_changed FILE MODE: replace FILE with stdin when the content differs.
write_if_changed() {
  local tmp
  tmp=$(mktemp "$1.XXXXXX")
  cat >"$tmp"
  chmod "$2" "$tmp"
  if cmp -s "$tmp" "$1"; then rm -f "$tmp"; else mv -f "$tmp" "$1"; fi
}
