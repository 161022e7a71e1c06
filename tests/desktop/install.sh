#!/bin/sh
# `cmake --install` of a build into a fresh prefix, then the installed files
# and the installed window.
#
#   tests/desktop/install.sh BUILD_DIR SCREENSHOT.png
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR SCREENSHOT.png" >&2
    exit 2
fi
here=$(dirname "$0")
prefix=$(mktemp -d)
files=$(mktemp)
trap 'rm -rf "$prefix" "$files"' EXIT

cmake --install "$1" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||') >"$files"
"$here/installed-files.sh" "$prefix" "$files"
"$here/installed-window.sh" "$prefix" "$2"
echo "install: passed"
