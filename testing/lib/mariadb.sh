# A private MariaDB server on 127.0.0.1 that holds the Slurm accounting database.
# shellcheck shell=bash

readonly MARIADB_DIR="$STATE/mariadb"
readonly MARIADB_DATA="$MARIADB_DIR/data"
readonly MARIADB_SOCKET="$MARIADB_DIR/mariadb.sock"
readonly MARIADB_PID="$MARIADB_DIR/mariadbd.pid"
readonly MARIADB_LOG="$MARIADB_DIR/mariadbd.log"
readonly DB_PASSWORD_FILE="$STATE/slurm-db-password"
readonly DB_NAME=slurm_acct_db DB_USER=slurm

mariadb_ready() { mariadb-admin --no-defaults --socket="$MARIADB_SOCKET" -u root ping; }

# The slurm user's database password, made once and kept owner-only.
db_password() {
  if [[ ! -s $DB_PASSWORD_FILE ]]; then
    (umask 077 && head -c 18 /dev/urandom | base64 | tr '+/' '-_' >"$DB_PASSWORD_FILE")
  fi
  cat "$DB_PASSWORD_FILE"
}

mariadb_init_datadir() {
  [[ -f $MARIADB_DIR/initialized ]] && return 0
  say "creating the MariaDB data directory"
  rm -rf "$MARIADB_DATA"
  mariadb-install-db --no-defaults --user=mysql --datadir="$MARIADB_DATA" \
    --auth-root-authentication-method=socket --skip-test-db \
    >"$MARIADB_DIR/install.log" 2>&1 || fail "mariadb-install-db failed" "$MARIADB_DIR/install.log"
  touch "$MARIADB_DIR/initialized"
}

mariadb_create_slurm_db() {
  local password
  password=$(db_password)
  mariadb --no-defaults --socket="$MARIADB_SOCKET" -u root <<EOF || fail "creating the accounting database failed" "$MARIADB_LOG"
CREATE DATABASE IF NOT EXISTS $DB_NAME;
CREATE USER IF NOT EXISTS '$DB_USER'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER IF NOT EXISTS '$DB_USER'@'localhost' IDENTIFIED BY '$password';
ALTER USER '$DB_USER'@'127.0.0.1' IDENTIFIED BY '$password';
ALTER USER '$DB_USER'@'localhost' IDENTIFIED BY '$password';
GRANT ALL ON $DB_NAME.* TO '$DB_USER'@'127.0.0.1';
GRANT ALL ON $DB_NAME.* TO '$DB_USER'@'localhost';
EOF
}

mariadb_up() {
  if pid_from "$MARIADB_PID" mariadbd >/dev/null && mariadb_ready >/dev/null 2>&1; then return 0; fi
  stop_daemon mariadbd "$MARIADB_PID" mariadbd
  mkdir -p "$MARIADB_DIR"
  chown mysql:mysql "$MARIADB_DIR"
  chmod 750 "$MARIADB_DIR"
  mariadb_init_datadir
  say "starting mariadbd"
  start_detached "$MARIADB_LOG" mariadbd --no-defaults --user=mysql --datadir="$MARIADB_DATA" \
    --bind-address=127.0.0.1 --port="$MARIADB_PORT" --socket="$MARIADB_SOCKET" \
    --pid-file="$MARIADB_PID" --log-error="$MARIADB_LOG" \
    --innodb-buffer-pool-size=16M --key-buffer-size=1M --aria-pagecache-buffer-size=1M \
    --performance-schema=OFF
  wait_ready 30 $! mariadb_ready || fail "mariadbd exited or does not answer on $MARIADB_SOCKET" "$MARIADB_LOG"
  mariadb_create_slurm_db
}

mariadb_down() { stop_daemon mariadbd "$MARIADB_PID" mariadbd; }
