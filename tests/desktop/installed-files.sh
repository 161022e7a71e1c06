#!/bin/sh
# The files an installation of veltra holds.
#
#   tests/desktop/installed-files.sh PREFIX FILE_LIST [FILE...]
#
# FILE_LIST names every installed file, one path relative to PREFIX a line
# (what `cmake --install` or the package put there). Checks that these are
# exactly the executable, the launcher entry, the AppStream entry, the icon
# as SVG and in its PNG sizes, the help document and the further FILEs given
# (relative to PREFIX); that the launcher entry
# passes desktop-file-validate and the AppStream entry passes appstreamcli
# validate; and that both name the application id, as the icon files do.
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 PREFIX FILE_LIST [FILE...]" >&2
    exit 2
fi
prefix=$1
list=$2
shift 2
for tool in desktop-file-validate appstreamcli file; do
    command -v "$tool" >/dev/null || { echo "installed-files: $tool is missing" >&2; exit 2; }
done
fail() {
    echo "installed-files: $*" >&2
    exit 1
}

entry=$(sed -n 's|^share/applications/\(.*\)\.desktop$|\1|p' "$list")
[ -n "$entry" ] || fail "no launcher entry in share/applications"
app_id=$entry
sizes="16 24 32 48 64 128 256 512"

expected=$(mktemp)
trap 'rm -f "$expected"' EXIT
{
    echo bin/veltra
    echo "share/applications/$app_id.desktop"
    echo "share/metainfo/$app_id.metainfo.xml"
    echo "share/icons/hicolor/scalable/apps/$app_id.svg"
    for size in $sizes; do echo "share/icons/hicolor/${size}x$size/apps/$app_id.png"; done
    echo share/veltra/help/help.css
    echo share/veltra/help/index.html
    for extra in "$@"; do echo "$extra"; done
} | sort >"$expected"
if ! sort "$list" | diff -u "$expected" - >&2; then
    fail "the installed files differ from the expected ones (- expected, + installed)"
fi

[ -x "$prefix/bin/veltra" ] || fail "bin/veltra is not executable"

desktop="$prefix/share/applications/$app_id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate refused $desktop"
for key in "Exec=veltra" "Icon=$app_id" "StartupWMClass=$app_id" "Type=Application"; do
    grep -qx "$key" "$desktop" || fail "$desktop lacks $key"
done
grep -q '^Comment\[zh_CN\]=' "$desktop" || fail "$desktop has no Chinese comment"

metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli refused $metainfo"
grep -q "<id>$app_id</id>" "$metainfo" || fail "$metainfo does not have the id $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "$metainfo does not launch $app_id.desktop"
grep -q '<screenshot type="default">' "$metainfo" || fail "$metainfo has no screenshot"

for size in $sizes; do
    png="$prefix/share/icons/hicolor/${size}x$size/apps/$app_id.png"
    file "$png" | grep -q "PNG image data, $size x $size," || fail "$png is not a ${size}x$size PNG: $(file -b "$png")"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg" || fail "the scalable icon is not SVG"

echo "installed-files: passed ($(wc -l <"$expected") files, application id $app_id)"
