# Helpers for the Standalone app's tests, sourced by them: a scratch directory with a
# private HOME (the app saves its settings there, not in the user's), the app started and
# quit as a user does, its window found on the display, and generous waits for
# conditions (never a fixed time that the app must meet).
#
# The sourcing script sets app (the app's path) and may add to the arrays cleanup_pids
# (processes to end) and cleanup_steps (functions to run once those and the app have
# ended, such as stopping a server cleanly), which run also when a test fails.

work=$(mktemp -d)
home="$work/home"
mkdir -p "$home"
app_pid=""
cleanup_pids=()
cleanup_steps=()

cleanup() {
    for pid in "$app_pid" "${cleanup_pids[@]}"; do
        [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    done
    for pid in "$app_pid" "${cleanup_pids[@]}"; do
        [ -n "$pid" ] && wait "$pid" 2>/dev/null
    done
    for step in "${cleanup_steps[@]}"; do
        "$step"
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -s "$work/app.log" ]; then
        echo "--- the app's output:" >&2
        cat "$work/app.log" >&2
    fi
    exit 1
}

# wait_for SECONDS DESCRIPTION COMMAND...: runs COMMAND every quarter second until it
# succeeds; fails the test with DESCRIPTION after SECONDS, or when the app has ended.
wait_for() {
    local seconds=$1 description=$2
    shift 2
    local tries=$((seconds * 4))
    for _ in $(seq 1 "$tries"); do
        "$@" && return 0
        if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
            fail "the app ended while waiting for: $description"
        fi
        sleep 0.25
    done
    fail "not within ${seconds} s: $description"
}

# start_app ARGUMENTS...: the app in the background, its output in $work/app.log; it
# reads no zoom the user chose (the window tests measure its height).
start_app() {
    HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" "$@" >"$work/app.log" 2>&1 &
    app_pid=$!
}

# The app's top-level window on the display, as xwininfo lists it, once it holds the
# editor (it is first mapped at 1 x 1 and sized a moment later).
app_window() {
    xwininfo -root -tree 2>/dev/null | grep '"Gloam2"' | grep -E ' [0-9]{4,}x[0-9]{3,}\+' | head -1
}

window_shown() { [ -n "$(app_window)" ]; }

# The window's height in pixels.
window_height() {
    app_window | grep -oE '[0-9]+x[0-9]+\+' | head -1 | tr -d '+' | cut -dx -f2
}

log_says() { grep -qF -- "$1" "$work/app.log"; }

# quit_app: asks the app to quit as the desktop does (SIGINT runs the framework's normal
# shutdown) and checks that it ends, with status 0, within a generous minute.
quit_app() {
    kill -0 "$app_pid" 2>/dev/null || fail "the app ended by itself"
    kill -INT "$app_pid"
    local status=""
    for _ in $(seq 1 240); do
        if ! kill -0 "$app_pid" 2>/dev/null; then
            wait "$app_pid"
            status=$?
            break
        fi
        sleep 0.25
    done
    [ -n "$status" ] || fail "the app did not quit within 60 s of SIGINT"
    [ "$status" -eq 0 ] || fail "the app exited with status $status"
    app_pid=""
    if grep -qiE "X Error|segmentation|assert|leaked" "$work/app.log"; then
        fail "the app reported problems"
    fi
}
