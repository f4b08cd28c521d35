#!/bin/sh
# Runs the Windows check programs under Wine for CTest.
#   wine_checks.sh setup STATE_DIR     start Xvfb and a persistent wineserver, create the prefix
#   wine_checks.sh run STATE_DIR EXE   run one program; print its output; exit with its status
#   wine_checks.sh cleanup STATE_DIR   stop the wineserver and Xvfb
# Background processes never keep CTest's pipes open: their output goes to files in STATE_DIR.
set -u

command=$1
state=$2
wine=${PELICAN_WINE:-wine}
wineserver=$(dirname "$(command -v "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

export WINEPREFIX="$state/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset WAYLAND_DISPLAY
# CI may run without a home directory; Wine only needs one that exists.
[ -n "${HOME:-}" ] && [ -d "$HOME" ] || { HOME=$state; export HOME; }

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

case $command in
setup)
    mkdir -p "$state" || fail "cannot create $state"
    # A display left over from an interrupted run is stopped first.
    if [ -s "$state/xvfb.pid" ]; then
        kill "$(cat "$state/xvfb.pid")" 2>/dev/null
        rm -f "$state/xvfb.pid"
    fi
    rm -f "$state/display" "$state/display.fifo"
    # Xvfb picks a free display number itself and writes it to descriptor 3 once it is ready;
    # reading it through a FIFO waits for exactly that (or for Xvfb to exit).
    mkfifo "$state/display.fifo" || fail "cannot create a FIFO in $state"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
        3>"$state/display.fifo" </dev/null >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    number=
    read -r number <"$state/display.fifo"
    rm -f "$state/display.fifo"
    [ -n "$number" ] || fail "Xvfb did not start: $(cat "$state/xvfb.log")"
    echo "$number" >"$state/display"
    DISPLAY=:$(head -n 1 "$state/display")
    export DISPLAY
    mkdir -p "$WINEPREFIX" || fail "cannot create $WINEPREFIX"
    "$wineserver" -k >/dev/null 2>&1
    "$wineserver" -p </dev/null >"$state/wineserver.log" 2>&1 || fail "wineserver did not start"
    # The first prefix creation is slow; it happens once per build directory.
    "$wine" wineboot -i </dev/null >"$state/wineboot.log" 2>&1 || fail "wineboot failed: $(cat "$state/wineboot.log")"
    [ -d "$WINEPREFIX/drive_c/windows/system32" ] || fail "no Wine prefix in $WINEPREFIX"
    echo "Wine ready on display $DISPLAY"
    ;;
run)
    exe=$3
    [ -s "$state/display" ] || fail "no display; the setup test did not run"
    [ -f "$exe" ] || fail "missing $exe; build the pelican_native_win32 target"
    DISPLAY=:$(head -n 1 "$state/display")
    export DISPLAY
    name=$(basename "$exe" .exe)
    "$wine" "$exe" </dev/null >"$state/$name.out" 2>"$state/$name.err"
    status=$?
    cat "$state/$name.out"
    cat "$state/$name.err" >&2
    [ $status -eq 0 ] || fail "$name exited with status $status"
    ;;
cleanup)
    "$wineserver" -k >/dev/null 2>&1
    if [ -s "$state/xvfb.pid" ]; then
        kill "$(cat "$state/xvfb.pid")" 2>/dev/null
        rm -f "$state/xvfb.pid"
    fi
    rm -f "$state/display"
    ;;
*)
    fail "unknown command $command"
    ;;
esac
exit 0
