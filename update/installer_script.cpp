#include "update/installer_script.hpp"

namespace veltra::update {

const std::string& installerScript() {
    static const std::string script = R"SH(#!/bin/sh
# Replaces the client's executable by a staged one once the client has
# exited, keeping a backup until the new one has started.
set -eu
PidToWait=$1
Target=$2
Staged=$3
StagingRoot=$4
ScriptPath=$5

trap 'rm -f -- "$ScriptPath" 2>/dev/null || :' EXIT
trap 'exit 1' HUP INT TERM

# The one-letter state of a process ("Z" for a zombie); empty when there is none.
process_state() {
    sed -n 's/.*) \([A-Za-z]\).*/\1/p' "/proc/$1/stat" 2>/dev/null || :
}

# Starts the program detached. Fails only when it could not be executed at
# all: it is then gone within a second with the shell's status 126 or 127.
start_program() {
    ( exec "$1" </dev/null >/dev/null 2>&1 ) &
    started=$!
    sleep 1
    case $(process_state "$started") in
    '' | Z)
        status=0
        wait "$started" || status=$?
        [ "$status" -ne 126 ] && [ "$status" -ne 127 ]
        ;;
    esac
}

while :; do
    case $(process_state "$PidToWait") in
    '' | Z) break ;;
    esac
    sleep 0.2
done

Backup="$Target.update-backup"
if [ -e "$Backup" ] || [ -L "$Backup" ]; then
    rm -f -- "$Backup"
fi
mv -f -- "$Target" "$Backup"

if mv -f -- "$Staged" "$Target" &&
    start_program "$Target" &&
    rm -f -- "$Backup" &&
    rm -rf -- "$StagingRoot"; then
    exit 0
fi

if [ -e "$Target" ] || [ -L "$Target" ]; then
    rm -f -- "$Target"
fi
mv -f -- "$Backup" "$Target"
start_program "$Target"
exit 1
)SH";
    return script;
}

}  // namespace veltra::update
