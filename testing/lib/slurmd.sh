# slurmd for node1.
# shellcheck shell=bash

# sinfo prints the node once per partition: keep the first line.
node_state() {
  local states
  states=$(timeout 10 sinfo -h -N -n node1 -o %T) || return 1
  printf '%s\n' "${states%%$'\n'*}"
}

# Ready once node1 takes jobs; a drained, down or invalid node is resumed.
slurmd_ready() {
  local state
  state=$(node_state) || return 1
  case $state in
    idle | mixed | allocated | completing) return 0 ;;
    *'*') return 1 ;; # not responding yet
    drain* | down | inval | fail*)
      timeout 10 scontrol update NodeName=node1 State=RESUME >/dev/null 2>&1 || true
      return 1
      ;;
  esac
  return 1
}

# Steps killed with SIGKILL leave their sockets behind, and their jobs stay
# RUNNING in slurmctld. Remove the sockets no live process holds and note
# their jobs in STALE_JOBS, to be cancelled once the node is back.
STALE_JOBS=()
remove_stale_step_sockets() {
  local socket bound job
  bound=$(awk 'NR > 1 && NF >= 8 { print $8 }' /proc/net/unix)
  for socket in "$SLURMD_SPOOL"/node1_*.*; do
    [[ -S $socket ]] || continue
    grep -qxF -- "$socket" <<<"$bound" && continue
    say "removing stale step socket $socket"
    rm -f "$socket"
    job=${socket##*/node1_}
    job=${job%%.*}
    [[ " ${STALE_JOBS[*]} " == *" $job "* ]] || STALE_JOBS+=("$job")
  done
}

slurmd_up() {
  if pid_from "$SLURMD_PID" slurmd >/dev/null && slurmd_ready; then return 0; fi
  stop_daemon slurmd "$SLURMD_PID" slurmd
  remove_stale_step_sockets
  say "starting slurmd"
  start_detached "$SLURMD_LOG.out" slurmd -D -N node1
  wait_ready 30 $! slurmd_ready ||
    fail "slurmd exited or node1 is not ready (state: $(node_state || echo unknown))" "$SLURMD_LOG.out" "$SLURMD_LOG" "$SLURMCTLD_LOG"
  if ((${#STALE_JOBS[@]})); then
    say "cancelling jobs whose steps died: ${STALE_JOBS[*]}"
    timeout 10 scancel "${STALE_JOBS[@]}" || true
  fi
  # shellcheck disable=SC2034 # read by cmd_up
  NEEDS_PROBE=yes
}

slurmd_down() { stop_daemon slurmd "$SLURMD_PID" slurmd; }
