# OpenSSH servers for the test users, all but two on 127.0.0.1:
#   main   ($SSH_PORT)        password and keyboard-interactive, like a login node
#   kbd    ($SSH_KBD_PORT)    keyboard-interactive only
#   rotate ($SSH_ROTATE_PORT) one ed25519 host key that rotate-hostkey replaces
#   readonly ($SSH_READONLY_PORT) like main, with a read-only SFTP server
#   jump1  ($SSH_JUMP1_PORT)  like main, a jump host
#   jump2  (127.0.0.6:$SSH_JUMP2_PORT) like main, a jump host that root reaches only through jump1
#   behind (127.0.0.5:$SSH_BEHIND_PORT) like main, that root reaches only through a jump host
# Only the jump hosts forward TCP connections. The last three have an
# ed25519 host key each of their own. Main and the last three run through the
# link $SSHD_PROGRAM, so PAM reads /etc/pam.d/$PAM_SERVICE and asks $OTP_USER
# for a one-time code; kbd, rotate and readonly run as Debian's sshd.
# shellcheck shell=bash

readonly SSHD_DIR="$STATE/sshd"
readonly SSHD_KEYS="$SSHD_DIR/keys"
readonly ROTATE_KEY="$SSHD_DIR/rotate/ssh_host_ed25519_key"
readonly SSHD_NAMES="main kbd rotate readonly jump1 jump2 behind"
readonly SSHD_OWN_KEY="jump1 jump2 behind"
readonly SSHD_WITH_CODES="main jump1 jump2 behind"
readonly SSHD_PROGRAM="$SSHD_DIR/$PAM_SERVICE"

with_codes() { [[ " $SSHD_WITH_CODES " == *" $1 "* ]]; }

sshd_program() { if with_codes "$1"; then echo "$SSHD_PROGRAM"; else echo /usr/sbin/sshd; fi; }

# The process name (the kernel keeps the first 15 bytes of the program's).
sshd_comm() {
  local program
  program=$(basename "$(sshd_program "$1")")
  echo "${program:0:15}"
}

sshd_host() {
  case $1 in
    jump2) echo 127.0.0.6 ;;
    behind) echo 127.0.0.5 ;;
    *) echo 127.0.0.1 ;;
  esac
}

sshd_port() {
  case $1 in
    main) echo "$SSH_PORT" ;;
    kbd) echo "$SSH_KBD_PORT" ;;
    rotate) echo "$SSH_ROTATE_PORT" ;;
    readonly) echo "$SSH_READONLY_PORT" ;;
    jump1) echo "$SSH_JUMP1_PORT" ;;
    jump2) echo "$SSH_JUMP2_PORT" ;;
    behind) echo "$SSH_BEHIND_PORT" ;;
  esac
}

sshd_conf() { echo "$SSHD_DIR/$1.conf"; }
# A server of the PAM service has a pid file of another name: versions of
# these scripts before it remove a NAME.pid whose process is not called sshd.
sshd_pid() { if with_codes "$1"; then echo "$SSHD_DIR/$1.pam.pid"; else echo "$SSHD_DIR/$1.pid"; fi; }
sshd_log() { echo "$LOG_DIR/sshd-$1.log"; }

own_host_key() { echo "$SSHD_DIR/$1/ssh_host_ed25519_key"; }

host_keys_up() {
  local type name key
  mkdir -p "$SSHD_KEYS" "$(dirname "$ROTATE_KEY")"
  chmod 700 "$SSHD_KEYS" "$(dirname "$ROTATE_KEY")"
  for type in ed25519 ecdsa rsa; do
    [[ -s $SSHD_KEYS/ssh_host_${type}_key ]] ||
      ssh-keygen -q -t "$type" -N '' -C "veltra-test-$type" -f "$SSHD_KEYS/ssh_host_${type}_key" </dev/null
  done
  [[ -s $ROTATE_KEY ]] || new_rotate_key
  for name in $SSHD_OWN_KEY; do
    key=$(own_host_key "$name")
    mkdir -p "$(dirname "$key")"
    chmod 700 "$(dirname "$key")"
    [[ -s $key ]] || ssh-keygen -q -t ed25519 -N '' -C "veltra-test-$name" -f "$key" </dev/null
  done
}

# Writes a fresh key under a temporary name, then renames it into place.
new_rotate_key() {
  local tmp="$ROTATE_KEY.new"
  rm -f "$tmp" "$tmp.pub"
  ssh-keygen -q -t ed25519 -N '' -C veltra-test-rotate -f "$tmp" </dev/null || fail "ssh-keygen failed"
  mv -f "$tmp.pub" "$ROTATE_KEY.pub"
  mv -f "$tmp" "$ROTATE_KEY"
}

# Writes the server's config; exit status 0 when it changed.
sshd_conf_up() {
  local name=$1 password=yes pubkey=yes sftp=internal-sftp forwarding=no keys type user path before
  case $name in
    kbd) password=no pubkey=no ;;
    readonly) sftp="internal-sftp -R" ;;
    jump1 | jump2) forwarding=yes ;;
  esac
  case $name in
    rotate) keys="HostKey $ROTATE_KEY" ;;
    jump1 | jump2 | behind) keys="HostKey $(own_host_key "$name")" ;;
    *) keys=$(for type in ed25519 ecdsa rsa; do echo "HostKey $SSHD_KEYS/ssh_host_${type}_key"; done) ;;
  esac
  before=$(cat "$(sshd_conf "$name")" 2>/dev/null || true)
  {
    cat <<EOF
ListenAddress $(sshd_host "$name"):$(sshd_port "$name")
$keys
PidFile $(sshd_pid "$name")
UsePAM yes
PasswordAuthentication $password
KbdInteractiveAuthentication yes
PubkeyAuthentication $pubkey
PermitRootLogin no
PrintMotd no
AcceptEnv LANG LC_*
Subsystem sftp $sftp
AllowTcpForwarding $forwarding
EOF
    login_method_blocks
    # sshd keeps the first SetEnv that applies, so the per-user blocks come first.
    for user in nosbatch nosacct noscp fakever lustre slowqueue; do
      path=$(user_path_of "$user")
      printf 'Match User %s\n    SetEnv SLURM_CONF=%s PATH=%s\n' "$user" "$SLURM_CONF" "$path"
    done
    printf 'Match all\n    SetEnv SLURM_CONF=%s\n' "$SLURM_CONF"
  } | write_if_changed "$(sshd_conf "$name")" 644
  sshd -t -f "$(sshd_conf "$name")" 2>"$SSHD_DIR/$name.check" ||
    fail "sshd rejects $(sshd_conf "$name")" "$SSHD_DIR/$name.check"
  [[ $(cat "$(sshd_conf "$name")") != "$before" ]]
}

# The users who log in with more than a password: the methods sshd asks of
# them, and their authorised keys (login_keys.sh) kept in this cluster's state.
login_method_blocks() {
  local keys="    AuthorizedKeysCommand /usr/bin/cat $AUTHORIZED_KEYS/%u
    AuthorizedKeysCommandUser nobody"
  cat <<EOF
Match User $KEY_USER
    AuthenticationMethods publickey
$keys
Match User $KEYKBD_USER
    AuthenticationMethods publickey,keyboard-interactive
$keys
Match User $OTP_USER
    AuthenticationMethods keyboard-interactive
EOF
}

# keyscan PORT [TYPE]: the host keys a server on 127.0.0.1 presents.
keyscan() { ssh-keyscan -T 2 -p "$1" ${2:+-t "$2"} 127.0.0.1 2>/dev/null; }

# The server greets a new connection with its SSH banner. The check runs as
# nobody, whom the firewall (firewall.sh) lets through.
sshd_ready() {
  # shellcheck disable=SC2016 # the inner shell expands them
  setpriv --reuid=nobody --regid=nogroup --clear-groups timeout 2 \
    bash -c 'exec 3<>"/dev/tcp/$0/$1" && read -r line <&3 && [[ $line == SSH-2.0-* ]]' \
    "$(sshd_host "$1")" "$(sshd_port "$1")"
}

sshd_up() {
  local name pid changed
  mkdir -p "$SSHD_DIR" /run/sshd
  chmod 755 "$SSHD_DIR"
  host_keys_up
  ln -sfn /usr/sbin/sshd "$SSHD_PROGRAM"
  for name in $SSHD_NAMES; do
    changed=no
    sshd_conf_up "$name" && changed=yes
    if pid=$(pid_from "$(sshd_pid "$name")" "$(sshd_comm "$name")") && sshd_ready "$name"; then
      # A running server reads a changed config again on SIGHUP (same pid;
      # sessions already open keep theirs).
      [[ $changed == yes ]] && reload_sshd "$name" "$pid"
      continue
    fi
    stop_one_sshd "$name"
    say "starting sshd $name on $(sshd_host "$name"):$(sshd_port "$name")"
    # sshd re-executes itself (by the link's name) on SIGHUP and for every
    # connection: it needs its absolute path.
    start_detached "$(sshd_log "$name")" "$(sshd_program "$name")" -D -f "$(sshd_conf "$name")" -E "$(sshd_log "$name")"
    wait_ready 10 $! sshd_ready "$name" || fail "sshd $name exited or does not answer" "$(sshd_log "$name")"
  done
}

# reload_sshd NAME PID: SIGHUP, then wait until the re-executed server
# listens again (its log says so once more).
reload_sshd() {
  local log listening
  log=$(sshd_log "$1")
  listening=$(listening_lines "$log")
  say "reloading sshd $1 (its config changed)"
  kill -HUP "$2"
  wait_until 10 listens_again "$log" "$listening" || fail "sshd $1 does not listen after reloading" "$log"
}

listening_lines() { grep -c 'Server listening' "$1" || true; }
listens_again() { (($(listening_lines "$1") > $2)); }

# Ends the listener and every process of its sessions (a user's command
# outlives its sshd when that is killed); also a server of the PAM service
# that an earlier version of these scripts started as Debian's sshd.
stop_one_sshd() {
  stop_sshd_process "$1" "$(sshd_pid "$1")" "$(sshd_comm "$1")"
  ! with_codes "$1" || stop_sshd_process "$1" "$SSHD_DIR/$1.pid" sshd
}

# stop_sshd_process NAME PIDFILE COMM
stop_sshd_process() {
  local pid sessions
  if pid=$(pid_from "$2" "$3"); then
    mapfile -t sessions < <(descendants "$pid")
    end_processes "${sessions[@]}"
  fi
  stop_daemon "sshd $1" "$2" "$3"
}

sshd_down() {
  local name
  for name in $SSHD_NAMES; do stop_one_sshd "$name"; done
}

# Gives the rotate server a new ed25519 host key and prints its fingerprint.
rotate_hostkey() {
  local pid blob
  pid=$(pid_from "$(sshd_pid rotate)" sshd) || fail "sshd rotate is not running (run: testing/cluster up)"
  new_rotate_key
  kill -HUP "$pid"
  blob=$(cut -d' ' -f2 "$ROTATE_KEY.pub")
  wait_until 10 presents_key "$SSH_ROTATE_PORT" "$blob" ||
    fail "sshd rotate still presents the old host key" "$(sshd_log rotate)"
  ssh-keygen -l -E sha256 -f "$ROTATE_KEY.pub" | cut -d' ' -f2
}

presents_key() {
  local scan
  scan=$(keyscan "$1" ed25519)
  [[ $scan == *" $2"* ]]
}
