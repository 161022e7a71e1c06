# slurmctld, the probe job, and cancelling every job before a stop.
# shellcheck shell=bash

slurmctld_ready() {
  local reply
  reply=$(timeout 10 scontrol ping 2>&1) || return 1
  [[ $reply == *"is UP"* ]]
}

slurmctld_up() {
  if pid_from "$SLURMCTLD_PID" slurmctld >/dev/null && slurmctld_ready; then return 0; fi
  stop_daemon slurmctld "$SLURMCTLD_PID" slurmctld
  say "starting slurmctld"
  start_detached "$SLURMCTLD_LOG.out" slurmctld -D
  wait_ready 30 $! slurmctld_ready || fail "slurmctld exited or does not answer" "$SLURMCTLD_LOG.out" "$SLURMCTLD_LOG"
  # shellcheck disable=SC2034 # read by cmd_up
  NEEDS_PROBE=yes
}

job_state() {
  local line
  line=$(timeout 10 scontrol -o show job "$1" 2>/dev/null) || return 1
  [[ $line =~ JobState=([A-Z_]+) ]] && printf '%s\n' "${BASH_REMATCH[1]}"
}

job_completed() { [[ $(job_state "$1") == COMPLETED ]]; }

# A fresh slurmctld waits a few seconds before it schedules anything: one
# short job as root takes that wait here rather than in the first test.
# probe_submit prints the job id; probe_wait waits for it to complete.
probe_submit() {
  local id
  say "submitting a probe job"
  id=$(cd "$SLURM_DIR" && timeout 15 sbatch --parsable -o /dev/null -J probe --wrap true 2>&1) ||
    fail "probe job not accepted: $id" "$SLURMCTLD_LOG"
  printf '%s\n' "$id"
}

probe_wait() {
  wait_until 30 job_completed "$1" ||
    fail "probe job $1 did not complete (state: $(job_state "$1" || echo unknown))" "$SLURMCTLD_LOG" "$SLURMD_LOG"
}

no_active_jobs() {
  local jobs
  jobs=$(timeout 10 squeue -h -o %A -t PENDING,RUNNING,SUSPENDED,COMPLETING,CONFIGURING) && [[ -z $jobs ]]
}

cancel_all_jobs() {
  pid_from "$SLURMCTLD_PID" slurmctld >/dev/null || return 0
  local jobs
  jobs=$(timeout 10 squeue -h -o %A) || return 0
  [[ -n $jobs ]] || return 0
  say "cancelling jobs: ${jobs//$'\n'/ }"
  # shellcheck disable=SC2086 # one job id a word
  timeout 10 scancel $jobs || true
  wait_until 20 no_active_jobs || say "jobs still active after 20 s; stopping anyway"
}

slurmctld_down() { stop_daemon slurmctld "$SLURMCTLD_PID" slurmctld; }
