#!/bin/sh
# The Debian package, installed on this machine as a user would install it,
# started, and removed again.
#
#   tests/desktop/package.sh VELTRA.deb WINDOW.png HELP.png
#
# Needs root (apt-get). Checks that the package's dependencies cover every
# library the executable needs (so that it also installs on a machine without
# the build's packages), installs it with `apt-get install ./VELTRA.deb`,
# checks the installed files, the installed window and that the installed
# client leaves its updates to apt (tests/desktop/installed-files.sh,
# installed-window.sh and packaged-updates.sh; the product build reports
# nothing, so the page is recognised in screenshots), renders the installed
# help document into HELP.png, and in every case purges the package and the
# packages that came in with it, leaving the machine as it was.
set -eu

if [ $# -ne 3 ]; then
    echo "usage: $0 VELTRA.deb WINDOW.png HELP.png" >&2
    exit 2
fi
deb=$(realpath "$1")
window_shot=$2
help_shot=$3
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "package: installing a package needs root" >&2; exit 2; }

work=$(mktemp -d)
installed=
fail() {
    echo "package: $*" >&2
    exit 1
}
apt() {
    env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q "$@" </dev/null
}
cleanup() {
    if [ -n "$installed" ]; then
        echo "package: purging $installed"
        # shellcheck disable=SC2086 # one word per package
        apt purge $installed >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; echo "package: purge failed" >&2; }
        dpkg-query -W -f='${Status}\n' veltra 2>/dev/null | grep -q 'install ok installed' &&
            echo "package: veltra is still installed" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

name=$(dpkg-deb -f "$deb" Package)
[ "$name" = veltra ] || fail "the package is named $name, not veltra"
if dpkg-query -W -f='${Status}\n' veltra 2>/dev/null | grep -q 'ok installed'; then
    fail "veltra is already installed on this machine; remove it first (this test leaves it alone)"
fi
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
echo "package: Depends: $(dpkg-deb -f "$deb" Depends)"

# owner_of PATH: the package that ships a file, under the path the library
# loader gives or the same path with or without the merged /usr prefix.
owner_of() {
    for candidate in "$1" "/usr$1" "${1#/usr}"; do
        owner=$(dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1)
        if [ -n "$owner" ]; then
            echo "$owner"
            return
        fi
    done
}

# Every library the executable needs belongs to a package it depends on.
depends=" $(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/[,|]/ /g') "
dpkg-deb -x "$deb" "$work/root"
for library in $(readelf -d "$work/root/usr/bin/veltra" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldconfig -p | awk -v lib="$library" '$1 == lib && /x86-64/ { print $NF; exit }')
    [ -n "$path" ] || fail "the library $library is not on this machine"
    owner=$(owner_of "$path")
    [ -n "$owner" ] || fail "no package owns $path ($library)"
    case $depends in
    *" $owner "*) ;;
    *) fail "$library comes from $owner, which the package does not depend on" ;;
    esac
done
echo "package: its dependencies cover every library veltra needs"

# apt-get names what it installs; exactly those are purged at the end.
apt install "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install failed"; }
installed=$(awk '/^The following NEW packages will be installed:/ { on = 1; next }
                 on && /^  / { printf "%s ", $0; next } { on = 0 }' "$work/install.log" | tr -s ' ')
case " $installed " in
*" veltra "*) ;;
*) installed="$installed veltra" ;;
esac
echo "package: installed:$installed"

dpkg -L veltra | while read -r path; do
    if [ -f "$path" ] || [ -L "$path" ]; then echo "${path#/usr/}"; fi
done >"$work/files"
# Updates are apt's: the package alone holds the marker (beside the help
# document), and the installed client that finds it makes no update checks
# and its update item says so.
marker=share/veltra/package-manager
[ "$(cat "/usr/$marker" 2>/dev/null)" = apt ] || fail "the package does not mark the client as updated by apt (/usr/$marker)"

"$here/installed-files.sh" /usr "$work/files" "$marker"
"$here/installed-window.sh" /usr "$window_shot"
"$here/packaged-updates.sh" /usr "$(dirname "$window_shot")/package-updates.png"

# The installed help document as a browser shows it.
timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1280,1600 \
    --user-data-dir="$work/chromium" --screenshot="$help_shot" file:///usr/share/veltra/help/index.html \
    >"$work/chromium.log" 2>&1 || { cat "$work/chromium.log" >&2; fail "chromium could not show the help document"; }
echo "package: help document screenshot $help_shot"
echo "package: passed"
