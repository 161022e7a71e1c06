# Test users: login accounts with passwords and per-user command paths.
# shellcheck shell=bash

readonly USERS_CREATED="$STATE/users-created"
readonly PASSWORDS_SET="$STATE/passwords-set"
readonly NOSBATCH_BIN="$STATE/bin/nosbatch"
readonly NOSACCT_BIN="$STATE/bin/nosacct"
readonly NOSCP_BIN="$STATE/bin/noscp"
readonly FAKEVER_BIN="$STATE/bin/fakever"
readonly LUSTRE_BIN="$STATE/bin/lustre"
readonly SLOWQUEUE_BIN="$STATE/bin/slowqueue"
readonly USER_PATH=/usr/local/bin:/usr/bin:/bin:/usr/games
# veltralink's home is a symbolic link to this directory; veltraroot's home is "/".
readonly LINKED_HOME_TARGET=/home/veltralink.real
# Logins beyond a password (sshd.sh sets their methods): a key only; the
# password and then a one-time code; a key and then the password.
readonly KEY_USER=keyonly OTP_USER=otpuser KEYKBD_USER=keykbd

# name:password, one account a line.
test_accounts() {
  printf '%s\n' \
    'veltra1:veltra-pass-1' \
    'veltra2:veltra pass 2' \
    'nosbatch:veltra-pass-ns' \
    'nosacct:veltra-pass-nc' \
    'noscp:veltra-pass-np' \
    'fakever:veltra-pass-fv' \
    'slowqueue:veltra-pass-sq' \
    'veltralink:veltra-pass-ln' \
    'veltraroot:veltra-pass-rt' \
    'lustre:veltra-pass-lu' \
    "$KEY_USER:veltra-pass-ko" \
    "$OTP_USER:veltra-pass-ot" \
    "$KEYKBD_USER:veltra-pass-kk"
}

test_user_names() { test_accounts | cut -d: -f1; }

# TEST_PASSWORD_<name>=<password> lines for $STATE/env: the value is the rest
# of the line, blanks included.
test_password_lines() {
  local name password
  test_accounts | while IFS=: read -r name password; do
    printf 'TEST_PASSWORD_%s=%s\n' "$name" "$password"
  done
}

users_up() {
  local name home
  touch "$USERS_CREATED"
  for name in $(test_user_names); do
    if ! id -u "$name" >/dev/null 2>&1; then
      add_user "$name" || fail "useradd $name failed"
      printf '%s\n' "$name" >>"$USERS_CREATED"
      rm -f "$PASSWORDS_SET"
    fi
  done
  # Hashing is slow: set the passwords once per state directory.
  if [[ ! -f $PASSWORDS_SET ]]; then
    test_accounts | chpasswd || fail "chpasswd failed"
    touch "$PASSWORDS_SET"
  fi

  home=$(getent passwd fakever | cut -d: -f6)
  if [[ ! -e $home/squeue-version ]]; then
    printf 'slurm 18.08.9\n' >"$home/squeue-version"
    chown fakever: "$home/squeue-version"
  fi
  command_dirs_up
}

add_user() {
  case $1 in
    veltralink)
      useradd -M -d /home/veltralink -s /bin/bash veltralink || return 1
      mkdir -p -m 700 "$LINKED_HOME_TARGET"
      chown veltralink: "$LINKED_HOME_TARGET"
      ln -sfn "$LINKED_HOME_TARGET" /home/veltralink
      ;;
    veltraroot) useradd -M -d / -s /bin/bash veltraroot ;;
    *) useradd -m -s /bin/bash "$1" ;;
  esac
}

# userdel -r must never see veltraroot's home "/", nor follow veltralink's link.
remove_user() {
  case $1 in
    veltralink)
      userdel veltralink
      rm -f /home/veltralink
      rm -rf "$LINKED_HOME_TARGET"
      ;;
    veltraroot) userdel veltraroot ;;
    *) userdel -r "$1" 2>/dev/null || userdel -r -f "$1" ;;
  esac
}

# without_command DIR NAME: DIR holds links to every command of /usr/bin but NAME.
without_command() {
  if [[ ! -d $1 || /usr/bin -nt $1 ]]; then
    rm -rf "$1"
    mkdir -m 755 "$1"
    find /usr/bin -mindepth 1 -maxdepth 1 ! -name "$2" -exec ln -s -t "$1" {} +
  fi
}

# nosbatch sees every command of /usr/bin but sbatch, nosacct all but sacct,
# noscp all but scp;
# fakever sees a squeue whose -V prints ~/squeue-version, slowqueue one that
# waits ~/squeue-delay seconds and notes its calls; lustre sees an lfs whose
# quota prints ~/lfs-quota. sshd puts these directories on their PATH.
command_dirs_up() {
  mkdir -p "$STATE/bin"
  chmod 755 "$STATE" "$STATE/bin"
  without_command "$NOSBATCH_BIN" sbatch
  without_command "$NOSACCT_BIN" sacct
  without_command "$NOSCP_BIN" scp
  mkdir -p "$FAKEVER_BIN"
  chmod 755 "$FAKEVER_BIN"
  write_if_changed "$FAKEVER_BIN/squeue" 755 <<'EOF'
#!/bin/sh
# squeue that reports the version written in ~/squeue-version.
if [ "$#" -eq 1 ] && { [ "$1" = -V ] || [ "$1" = --version ]; }; then
  exec cat "$HOME/squeue-version"
fi
exec /usr/bin/squeue "$@"
EOF
  mkdir -p "$LUSTRE_BIN"
  chmod 755 "$LUSTRE_BIN"
  write_if_changed "$LUSTRE_BIN/lfs" 755 <<'EOF'
#!/bin/sh
# lfs whose quota prints ~/lfs-quota; without that file it fails as lfs does
# where the home is not on a Lustre file system.
if [ "$1" = quota ] && [ -f "$HOME/lfs-quota" ]; then
  exec cat "$HOME/lfs-quota"
fi
echo "lfs $1: $HOME: not on a Lustre file system" >&2
exit 1
EOF
  mkdir -p "$SLOWQUEUE_BIN"
  chmod 755 "$SLOWQUEUE_BIN"
  write_if_changed "$SLOWQUEUE_BIN/squeue" 755 <<'EOF'
#!/bin/sh
# squeue that first waits the seconds written in ~/squeue-delay (when that
# exists) and notes each call's start and end in ~/squeue-calls; -V is plain.
case "$1" in -V | --version) exec /usr/bin/squeue "$@" ;; esac
printf 'start %s\n' "$(date +%s.%N)" >>"$HOME/squeue-calls"
if [ -f "$HOME/squeue-delay" ]; then sleep "$(cat "$HOME/squeue-delay")"; fi
/usr/bin/squeue "$@"
status=$?
printf 'end %s\n' "$(date +%s.%N)" >>"$HOME/squeue-calls"
exit "$status"
EOF
}

user_path_of() {
  case $1 in
    nosbatch) printf '%s\n' "$NOSBATCH_BIN:/usr/local/bin:/usr/games" ;;
    nosacct) printf '%s\n' "$NOSACCT_BIN:/usr/local/bin:/usr/games" ;;
    noscp) printf '%s\n' "$NOSCP_BIN:/usr/local/bin:/usr/games" ;;
    fakever) printf '%s\n' "$FAKEVER_BIN:$USER_PATH" ;;
    lustre) printf '%s\n' "$LUSTRE_BIN:$USER_PATH" ;;
    slowqueue) printf '%s\n' "$SLOWQUEUE_BIN:$USER_PATH" ;;
  esac
}

# Removes the accounts that users_up created, with their homes and processes.
users_remove() {
  local name
  [[ -f $USERS_CREATED ]] || return 0
  while read -r name; do
    id -u "$name" >/dev/null 2>&1 || continue
    say "removing user $name"
    pkill -KILL -U "$name" 2>/dev/null || true
    remove_user "$name" || fail "userdel $name failed"
  done <"$USERS_CREATED"
  rm -f "$USERS_CREATED"
}
