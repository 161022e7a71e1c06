# Keys for the users who log in with one, and an ssh-agent holding one more:
#   $KEY_PLAIN      Ed25519 without passphrase: $KEY_USER and $KEYKBD_USER
#   $KEY_ENCRYPTED  RSA 3072 with $KEY_PASSPHRASE: $KEY_USER
#   $AGENT_KEY      ECDSA, loaded into the agent at $AGENT_SOCK: $KEY_USER
# The private files are root's (mode 600); sshd reads the authorised public
# keys from $AUTHORIZED_KEYS/<user> (sshd.sh), so a second cluster's keys
# never mix with these.
# shellcheck shell=bash

readonly LOGIN_KEYS="$STATE/login-keys"
readonly KEY_PLAIN="$LOGIN_KEYS/plain_ed25519"
readonly KEY_ENCRYPTED="$LOGIN_KEYS/encrypted_rsa"
readonly KEY_PASSPHRASE='veltra key passphrase'
readonly AGENT_KEY="$LOGIN_KEYS/agent_ecdsa"
readonly AUTHORIZED_KEYS="$STATE/authorized-keys"
readonly AGENT_DIR="$STATE/agent"
readonly AGENT_SOCK="$AGENT_DIR/agent.sock"
readonly AGENT_PID="$AGENT_DIR/agent.pid"
readonly AGENT_LOG="$LOG_DIR/ssh-agent.log"

# new_login_key FILE TYPE BITS PASSPHRASE
new_login_key() {
  [[ -s $1 && -s $1.pub ]] && return 0
  rm -f "$1" "$1.pub"
  ssh-keygen -q -t "$2" -b "$3" -N "$4" -C "veltra-test-$(basename "$1")" -f "$1" </dev/null ||
    fail "ssh-keygen $2 failed"
  chmod 600 "$1"
}

login_keys_up() {
  mkdir -p "$LOGIN_KEYS" "$AUTHORIZED_KEYS"
  chmod 700 "$LOGIN_KEYS"
  chmod 755 "$AUTHORIZED_KEYS"
  new_login_key "$KEY_PLAIN" ed25519 256 ''
  new_login_key "$KEY_ENCRYPTED" rsa 3072 "$KEY_PASSPHRASE"
  new_login_key "$AGENT_KEY" ecdsa 256 ''
  cat "$KEY_PLAIN.pub" "$KEY_ENCRYPTED.pub" "$AGENT_KEY.pub" | write_if_changed "$AUTHORIZED_KEYS/$KEY_USER" 644
  write_if_changed "$AUTHORIZED_KEYS/$KEYKBD_USER" 644 <"$KEY_PLAIN.pub"
}

agent() { SSH_AUTH_SOCK=$AGENT_SOCK "$@"; }

agent_holds_key() {
  local blob
  blob=$(cut -d' ' -f2 "$AGENT_KEY.pub")
  [[ $(agent ssh-add -L 2>/dev/null) == *" $blob "* ]]
}

# ssh-add -l exits 1 for an agent without keys, 2 when there is none.
agent_answers() {
  local status=0
  agent ssh-add -l >/dev/null 2>&1 || status=$?
  ((status != 2))
}

agent_up() {
  local pid
  mkdir -p "$AGENT_DIR"
  chmod 700 "$AGENT_DIR"
  if ! pid=$(pid_from "$AGENT_PID" ssh-agent) || ! agent_answers; then
    agent_down
    say "starting ssh-agent on $AGENT_SOCK"
    start_detached "$AGENT_LOG" ssh-agent -D -a "$AGENT_SOCK"
    pid=$!
    printf '%s\n' "$pid" >"$AGENT_PID"
    wait_ready 10 "$pid" agent_answers || fail "ssh-agent exited or does not answer" "$AGENT_LOG"
  fi
  agent_holds_key || agent ssh-add -q "$AGENT_KEY" </dev/null 2>>"$AGENT_LOG" ||
    fail "ssh-add could not load $AGENT_KEY" "$AGENT_LOG"
}

agent_down() {
  stop_daemon ssh-agent "$AGENT_PID" ssh-agent
  rm -f "$AGENT_SOCK"
}
