#include "update/installer_script.hpp"

namespace veltra::update {

const std::string& installerScript() {
    static const std::string script = R"SH(#!/bin/sh
# Replaces the client's executable by a staged one once the client has
# exited, keeping a backup until the new one has started. When that fails,
# the old one is put back, a note next to this script tells it why, and it
# is started instead.
set -eu
PidToWait=$1
Target=$2
Staged=$3
StagingRoot=$4
ScriptPath=$5
Backup="$Target.update-backup"
Note="${ScriptPath%/*}/)SH" + std::string(kInstallFailureNote) +
                                      R"SH("

# On every way out, also on a signal: the old executable is back where it
# was if nothing took its place, and the staging root and this script go.
finish() {
    if [ ! -e "$Target" ] && [ ! -L "$Target" ] && [ -e "$Backup" ]; then
        mv -f -- "$Backup" "$Target" 2>/dev/null || :
    fi
    rm -rf -- "$StagingRoot" 2>/dev/null || :
    rm -f -- "$ScriptPath" 2>/dev/null || :
}
trap finish EXIT
trap 'exit 1' HUP INT TERM

# The one-letter state of a process ("Z" for a zombie); empty when there is none.
process_state() {
    sed -n 's/.*) \([A-Za-z]\).*/\1/p' "/proc/$1/stat" 2>/dev/null || :
}

# Starts the program detached and watches it for five seconds. Fails when it
# ends within them on its own with a failure: it could not be executed, it
# exited with a status other than 0, or a signal other than HUP, INT or TERM
# (with which the session or the user closes a program) ended it.
start_program() {
    ( exec "$1" </dev/null >/dev/null 2>&1 ) &
    started=$!
    ticks=0
    while [ "$ticks" -lt 25 ]; do
        case $(process_state "$started") in
        '' | Z)
            status=0
            wait "$started" || status=$?
            case $status in
            0 | 129 | 130 | 143) return 0 ;;
            *) return 1 ;;
            esac
            ;;
        esac
        sleep 0.2
        ticks=$((ticks + 1))
    done
    return 0
}

# Leaves the note for the old client, then starts it.
restart_old() {
    printf '%s\n' "$1" >"$Note" 2>/dev/null || :
    start_program "$Target" || :
    exit 1
}

while :; do
    case $(process_state "$PidToWait") in
    '' | Z) break ;;
    esac
    sleep 0.2
done

if [ -e "$Backup" ] || [ -L "$Backup" ]; then
    rm -f -- "$Backup" || restart_old backup
fi
mv -f -- "$Target" "$Backup" || restart_old backup

if mv -f -- "$Staged" "$Target"; then
    if start_program "$Target"; then
        rm -f -- "$Backup"
        exit 0
    fi
    failure=start
else
    failure=swap
fi
if [ -e "$Target" ] || [ -L "$Target" ]; then
    rm -f -- "$Target" || :
fi
mv -f -- "$Backup" "$Target" || :
restart_old "$failure"
)SH";
    return script;
}

}  // namespace veltra::update
