#!/usr/bin/env bash
# Starts the Standalone app on an X display with no audio device, checks that it shows
# its window with the editor in it, then asks it to quit and checks that it exits
# cleanly. Usage: StandaloneWindowTest.sh PATH_TO_STANDALONE_APP
#
# Without a display it runs itself under xvfb-run.
set -uo pipefail

app=${1:?usage: $0 PATH_TO_STANDALONE_APP}

if [ -z "${DISPLAY:-}" ]; then
    # -noreset: a server resetting as its last client leaves refuses the next one.
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
fi

fail() { echo "FAIL: $*" >&2; [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null; exit 1; }

# A private HOME: the app saves its audio settings there, not in the user's, and reads
# no zoom the user chose.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
log="$home/app.log"

HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" >"$log" 2>&1 &
pid=$!

# Wait (up to a generous 60 s on a loaded machine) for a top-level window named Gloam2
# that holds the 1000 x 625 editor (plus the app's title bar). The window manager-less
# display first maps it at 1 x 1 and the app sizes it a moment later.
window=""
size=""
for _ in $(seq 1 240); do
    kill -0 "$pid" 2>/dev/null || fail "the app ended before showing a window: $(cat "$log")"
    window=$(xwininfo -root -tree 2>/dev/null | grep '"Gloam2"' | grep -E ' [0-9]{4,}x[0-9]{3,}\+' | head -1)
    if [ -n "$window" ]; then
        size=$(echo "$window" | grep -oE '[0-9]+x[0-9]+\+' | head -1 | tr -d '+')
        width=${size%x*}
        height=${size#*x}
        [ "$width" -ge 1000 ] && [ "$height" -ge 625 ] && break
    fi
    window=""
    sleep 0.25
done
[ -n "$window" ] || fail "no window named Gloam2 of at least 1000 x 625 appeared; windows: $(xwininfo -root -tree 2>/dev/null | grep '"')"
echo "window: $window"

id=$(echo "$window" | awk '{print $1}')
xwininfo -id "$id" | grep -q "Map State: IsViewable" || fail "the window is not visible"

# The framework's app quits on SIGINT through its normal shutdown (SIGTERM would end
# it by the default signal action, without its shutdown code running).
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the app ended by itself: $(cat "$log")"
kill -INT "$pid"

status=""
for _ in $(seq 1 120); do
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        status=$?
        break
    fi
    sleep 0.25
done
[ -n "$status" ] || fail "the app did not quit within 30 s of SIGINT"
[ "$status" -eq 0 ] || fail "the app exited with status $status: $(cat "$log")"
if grep -qiE "X Error|segmentation|assert|leaked" "$log"; then
    fail "the app reported problems: $(cat "$log")"
fi
[ -s "$home/.config/Gloam2.settings" ] || fail "the app did not save its settings on the way out"

echo "PASS: window shown, clean exit"
