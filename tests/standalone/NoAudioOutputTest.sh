#!/usr/bin/env bash
# The Standalone app where no sound can come out says so in its window, with where to
# choose a device, and on stderr; it still quits cleanly.
#   jack: asked for JACK (--audio-system jack) while no JACK server runs.
#   alsa: no JACK server and no sound card; skipped (status 77) on a machine that has a
#         card, where ALSA opens it.
# Usage: NoAudioOutputTest.sh PATH_TO_STANDALONE_APP jack|alsa
# Without a display it runs itself under xvfb-run.
set -uo pipefail

app=${1:?usage: $0 PATH_TO_STANDALONE_APP jack|alsa}
case=${2:?usage: $0 PATH_TO_STANDALONE_APP jack|alsa}

if [ -z "${DISPLAY:-}" ]; then
    # -noreset: a server resetting as its last client leaves refuses the next one.
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
fi

source "$(dirname "$0")/StandaloneSupport.sh"

# A server name that nothing serves: a JACK server of the user's own is not asked.
export JACK_DEFAULT_SERVER="gloam2-test-none-$$-$RANDOM"

case "$case" in
    jack)
        arguments=(--audio-system jack)
        expected="No JACK server is running: Gloam2 is silent. Start one, or choose another output in Options > Audio/MIDI Settings."
        ;;
    alsa)
        if [ -e /proc/asound/cards ] && ! grep -q "no soundcards" /proc/asound/cards; then
            echo "SKIP: this machine has a sound card, which ALSA opens"
            exit 77
        fi
        arguments=()
        expected="No audio output device: Gloam2 is silent. Choose one in Options > Audio/MIDI Settings."
        ;;
    *) fail "unknown case $case" ;;
esac

start_app "${arguments[@]}"
wait_for 60 "the window" window_shown
wait_for 60 "the line on stderr: $expected" log_says "gloam2: $expected"

# The window holds the 625-pixel editor, the title bar (26 pixels) and the 30-pixel line.
height=$(window_height)
[ "$height" -ge $((625 + 26 + 30)) ] || fail "the window is $height pixels high: no room for the line"

quit_app
echo "PASS: the window said: $expected"
