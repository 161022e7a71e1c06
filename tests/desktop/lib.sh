# Helpers of the desktop tests that run veltra under Xvfb, sourced by their
# scripts (POSIX sh). Sourcing makes the temporary directory $work and the
# clean-up on exit, which ends the window ($app_pid) and Xvfb ($xvfb_pid).

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# fail MESSAGE: ends the test with the message and veltra's standard error.
fail() {
    echo "$(basename "$0" .sh): $*" >&2
    if [ -s "$work/stderr" ]; then
        echo "--- standard error of veltra:" >&2
        cat "$work/stderr" >&2
    fi
    exit 1
}

# start_xvfb: starts Xvfb on a free display with a 1920x1080 screen, exports
# DISPLAY and sets xvfb_pid; the caller stops it.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    i=0
    while [ ! -s "$work/display" ]; do
        i=$((i + 1))
        [ $i -le 100 ] || fail "Xvfb did not start"
        sleep 0.1
    done
    DISPLAY=:$(cat "$work/display")
    export DISPLAY
}

# use_test_browser: fresh XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME
# under $work, in which a stand-in browser is the default for web pages and
# HTML files; each address it is asked to open becomes a line of $work/opened.
use_test_browser() {
    mkdir -p "$work/config" "$work/data/applications" "$work/cache"
    cat >"$work/browser" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >>"$work/opened"
EOF
    chmod +x "$work/browser"
    cat >"$work/data/applications/veltra-test-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$work/browser %u
MimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;
NoDisplay=true
EOF
    printf '[Default Applications]\ntext/html=%s\nx-scheme-handler/https=%s\n' \
        veltra-test-browser.desktop veltra-test-browser.desktop >"$work/config/mimeapps.list"
    XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
    export XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
}

# launcher_entry PREFIX: the installed launcher entry of veltra under PREFIX.
launcher_entry() {
    grep -lx 'Exec=veltra' "$1"/share/applications/*.desktop 2>/dev/null | head -n 1 ||
        fail "no launcher entry of veltra in $1/share/applications"
}

# desktop_key FILE KEY: the value of KEY in the desktop entry FILE.
desktop_key() {
    sed -n "s/^$2=//p" "$1" | head -n 1
}

# visible_window CLASS PID: the id of the visible window of that class, waiting
# up to 30 s while the process PID runs.
visible_window() {
    i=0
    while :; do
        found=$(xdotool search --onlyvisible --class "^$1\$" 2>/dev/null | head -n 1)
        if [ -n "$found" ]; then
            echo "$found"
            return
        fi
        kill -0 "$2" 2>/dev/null || fail "veltra exited before its window showed"
        i=$((i + 1))
        [ $i -le 150 ] || fail "no visible window of the class $1 within 30 s"
        sleep 0.2
    done
}

# shows_frame WINDOW SHOT: takes a screenshot of the window and tells whether
# it shows the page's frame rather than the boot card: a white sidebar (also
# when collapsed) holding the active page's tinted button.
shows_frame() {
    import -window "$1" "$2" 2>/dev/null || return 1
    height=$(xdotool getwindowgeometry --shell "$1" | sed -n 's/^HEIGHT=//p')
    [ "${height:-0}" -gt 500 ] || return 1
    /usr/bin/convert "$2" -crop "56x$((height - 300))+8+150" +repage -format %c histogram:info:- |
        awk '/#FFFFFF/ { white += $1 } /#EEF0FE/ { tint += $1 } { all += $1 }
             END { exit !(all > 0 && white / all > 0.6 && tint > 100) }'
}

# wait_for_frame WINDOW SHOT SECONDS
wait_for_frame() {
    i=0
    until shows_frame "$1" "$2"; do
        i=$((i + 1))
        [ $i -le $(($3 * 4)) ] || fail "the page's frame did not show within $3 s (last screenshot: $2)"
        sleep 0.25
    done
}

# press_help WINDOW: presses the help button from the keyboard; it is the
# tenth stop of the page, after the nine page buttons of the sidebar.
press_help() {
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        xdotool key --window "$1" Tab
        sleep 0.05
    done
    xdotool key --window "$1" Return
}

# opened_file SECONDS: the file the stand-in browser was asked to open (a
# file address or a path), as a path.
opened_file() {
    i=0
    while [ ! -s "$work/opened" ]; do
        i=$((i + 1))
        [ $i -le $(($1 * 10)) ] || fail "nothing was opened within $1 s"
        sleep 0.1
    done
    sed -n '1{s|^file://||;p;}' "$work/opened"
}

# stop_with_sigterm PID: ends the process with SIGTERM and expects status 0.
stop_with_sigterm() {
    kill -TERM "$1"
    i=0
    while kill -0 "$1" 2>/dev/null; do
        i=$((i + 1))
        [ $i -le 200 ] || fail "veltra did not exit within 10s of SIGTERM"
        sleep 0.05
    done
    status=0
    wait "$1" || status=$?
    [ "$status" -eq 0 ] || fail "veltra exited with status $status after SIGTERM"
}
