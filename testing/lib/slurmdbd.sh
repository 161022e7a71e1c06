# slurmdbd and the accounting records (cluster, account, users).
# shellcheck shell=bash

readonly SLURM_ACCOUNT=veltra

# A live pid proves nothing (with bad database settings slurmdbd retries
# forever): it is ready when sacctmgr gets an answer.
slurmdbd_ready() { timeout 10 sacctmgr -n list cluster; }

slurmdbd_up() {
  if pid_from "$SLURMDBD_PID" slurmdbd >/dev/null && slurmdbd_ready >/dev/null 2>&1; then return 0; fi
  stop_daemon slurmdbd "$SLURMDBD_PID" slurmdbd
  say "starting slurmdbd"
  start_detached "$SLURMDBD_LOG.out" slurmdbd -D
  wait_ready 30 $! slurmdbd_ready || fail "slurmdbd exited or does not answer" "$SLURMDBD_LOG.out" "$SLURMDBD_LOG" "$MARIADB_LOG"
}

# The cluster, one account and the test users as its members, loaded in one
# sacctmgr call (it skips what exists). Done again only when the list of test
# users changed; the marker holds the list loaded.
accounting_records_up() {
  local file="$SLURM_DIR/accounts.cfg" marker="$SLURM_DIR/accounts-loaded" name users
  users=$(test_user_names | paste -sd,)
  [[ -f $marker && $(cat "$marker") == "$users" ]] && return 0
  {
    echo "Cluster - '$CLUSTER_NAME'"
    echo "Parent - 'root'"
    echo "Account - '$SLURM_ACCOUNT':Description='veltra tests':Organization='veltra'"
    echo "Parent - '$SLURM_ACCOUNT'"
    for name in $(test_user_names); do echo "User - '$name':DefaultAccount='$SLURM_ACCOUNT'"; done
  } >"$file"
  timeout 20 sacctmgr -i load "$file" >"$LOG_DIR/sacctmgr-load.log" 2>&1 ||
    fail "sacctmgr could not load $file" "$LOG_DIR/sacctmgr-load.log" "$SLURMDBD_LOG"
  printf '%s\n' "$users" >"$marker"
}

slurmdbd_down() { stop_daemon slurmdbd "$SLURMDBD_PID" slurmdbd; }
