# The PAM service of this cluster's main sshd and those like it: Debian's
# /etc/pam.d/sshd with a one-time code (libpam-oath, TOTP, 6 digits) asked of
# $OTP_USER after the password. OpenSSH names its PAM service after its
# program name, so those servers run through a link named $PAM_SERVICE
# (sshd.sh) and read /etc/pam.d/$PAM_SERVICE; /etc/pam.d/sshd is left
# untouched. A second cluster (another port) has a service of its own.
# shellcheck shell=bash

readonly PAM_SERVICE="veltra-sshd-$SSH_PORT"
readonly PAM_FILE="/etc/pam.d/$PAM_SERVICE"
readonly OTP_DIR="$STATE/otp"
readonly OTP_SECRET_FILE="$OTP_DIR/secret"
# pam_oath notes the last code it accepted in this file, and from then on
# refuses that code and those of earlier 30-second steps: a second login in
# the same step needs the code of a later one, within the window of steps
# pam_oath tries. $OTP_NEXT_CODE prints codes no login has used yet.
readonly OTP_USERS="$OTP_DIR/users.oath"
readonly OTP_WINDOW=4
readonly OTP_NEXT_CODE="$OTP_DIR/next-code"

otp_secret() { cat "$OTP_SECRET_FILE"; }

otp_up() {
  local secret
  mkdir -p "$OTP_DIR"
  chmod 700 "$OTP_DIR"
  if [[ ! -s $OTP_SECRET_FILE ]]; then
    od -An -tx1 -N20 /dev/urandom | tr -d ' \n' | write_if_changed "$OTP_SECRET_FILE" 600
  fi
  secret=$(otp_secret)
  # pam_oath rewrites the line (tabs, the last code used and when): keep it.
  grep -Eqs "^HOTP/T30/6[[:space:]]+${OTP_USER}[[:space:]]+-[[:space:]]+${secret}([[:space:]]|$)" "$OTP_USERS" ||
    printf 'HOTP/T30/6 %s - %s\n' "$OTP_USER" "$secret" | write_if_changed "$OTP_USERS" 600
  next_code_command_up
  pam_service_up
}

next_code_command_up() {
  {
    printf '#!/bin/bash\n'
    printf 'readonly USER_NAME=%q USERS=%q ISSUED=%q SECRET_FILE=%q WINDOW=%q\n' \
      "$OTP_USER" "$OTP_USERS" "$OTP_DIR/issued" "$OTP_SECRET_FILE" "$OTP_WINDOW"
    cat <<'EOF'
# Prints a one-time code for $USER_NAME that pam_oath has not accepted and
# that no earlier call printed: the current 30-second step's or a later
# one's, waiting while every step of pam_oath's window is taken.
set -euo pipefail
exec 9>>"$ISSUED.lock"
flock -w 300 9
now=$(date +%s)
next=$((now / 30))
issued=$(cat "$ISSUED" 2>/dev/null || echo 0)
# When pam_oath last accepted a code (local time, "L" at the end).
accepted=$(awk -v user="$USER_NAME" '$2 == user && NF >= 7 { print $7 }' "$USERS")
if [[ -n $accepted ]]; then accepted=$(($(date -d "${accepted%L}" +%s) / 30)); else accepted=0; fi
((next > issued)) || next=$((issued + 1))
((next > accepted)) || next=$((accepted + 1))
wait=$(((next - WINDOW) * 30 - now))
((wait <= 0)) || sleep "$wait"
echo "$next" >"$ISSUED"
oathtool --totp -d 6 -N "@$((next * 30))" "$(cat "$SECRET_FILE")"
EOF
  } | write_if_changed "$OTP_NEXT_CODE" 700
}

pam_service_up() {
  local tmp
  tmp=$(mktemp)
  printf '# Written by testing/cluster for %s: sshd'\''s service, and a one-time code for %s.\n' "$STATE" "$OTP_USER" >"$tmp"
  awk -v user="$OTP_USER" -v users="$OTP_USERS" -v window="$OTP_WINDOW" '
    { print }
    /^@include common-auth$/ {
      print "auth [success=1 default=ignore] pam_succeed_if.so quiet user notin " user
      print "auth requisite pam_oath.so usersfile=" users " window=" window " digits=6"
      added++
    }
    END { exit added == 1 ? 0 : 1 }' /etc/pam.d/sshd >>"$tmp" || {
    rm -f "$tmp"
    fail "/etc/pam.d/sshd has no single \"@include common-auth\" line to add the one-time code after"
  }
  write_if_changed "$PAM_FILE" 644 <"$tmp"
  rm -f "$tmp"
}

pam_service_down() { rm -f "$PAM_FILE"; }
