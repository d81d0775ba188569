#!/usr/bin/env bash
# The Standalone app as a JACK client, against a JACK server of the test's own (jackd's
# dummy driver: no sound card needed, under a name of its own, so that no other server is
# touched):
#  1. With no audio system chosen it plays through JACK: its two audio outputs and its
#     MIDI input appear, with their types and directions, the outputs connected to the
#     system's playback ports. Before anything plays it is silent; the notes that
#     jack_midiseq (jackd2's example sequencer) sends to its MIDI port play, and jack_rec
#     records them from its outputs at their pitch (A4, 440 Hz).
#  2. The server stopped under it, as a user stops it (SIGTERM: the server tells its
#     clients) and as a crash ends it (SIGKILL: the clients find out): each time the
#     window says so in a line (and on stderr), and when the server runs again the app
#     plays through it again by itself and the line goes. It quits cleanly.
#  3. The settings saying that the user chose ALSA: it stays off JACK; --audio-system
#     jack takes it there for that run, and the choice in the settings stays ALSA.
# Usage: JackTest.sh PATH_TO_STANDALONE_APP
# Without a display it runs itself under xvfb-run.
set -uo pipefail

app=${1:?usage: $0 PATH_TO_STANDALONE_APP}

if [ -z "${DISPLAY:-}" ]; then
    # -noreset: a server resetting as its last client leaves refuses the next one.
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
fi

source "$(dirname "$0")/StandaloneSupport.sh"

for tool in jackd jack_wait jack_lsp jack_connect jack_midiseq jack_rec sox; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs jackd2 and sox)"
done

server="gloam2-test-$$-$RANDOM"
export JACK_DEFAULT_SERVER=$server
# No D-Bus reservation of a sound card: the dummy driver has none.
export JACK_NO_AUDIO_RESERVATION=1
jackd_pid=""

start_server() {
    jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 >>"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    jack_wait -w -t 60 >/dev/null 2>&1 || fail "the JACK server did not start: $(cat "$work/jackd.log")"
}

# A server that does not end cleanly stays in JACK's table of servers, which holds eight,
# with its shared memory, until one of the same name starts: one killed with SIGKILL, and
# one stopped with SIGTERM while the framework's JACK client is connected (jackd 1.9.21
# then dies of SIGPIPE at the end of its shutdown). So each server that the test stops
# under the app is followed by another of its name, and the last is stopped with SIGTERM
# once no client is left, and waited for, also when the test fails.
stop_server() {
    [ -n "$jackd_pid" ] || return 0
    kill -TERM "$jackd_pid" 2>/dev/null
    for _ in $(seq 1 120); do
        kill -0 "$jackd_pid" 2>/dev/null || break
        sleep 0.25
    done
    kill -KILL "$jackd_pid" 2>/dev/null
    wait "$jackd_pid" 2>/dev/null
    jackd_pid=""
}
cleanup_steps+=(stop_server)

ports() { jack_lsp "$@" 2>/dev/null; }
has_port() { ports | grep -qx "$1"; }
gloam_ports_registered() { has_port "Gloam2:out_1" && has_port "Gloam2:out_2" && has_port "Gloam2-MIDI:in"; }

# The properties and type lines that jack_lsp -p -t prints under PORT.
port_description() {
    ports -p -t | awk -v port="$1" '$0 == port { found = 1; next } found && /^[^ \t]/ { exit } found { print }'
}

# The strongest frequency between 50 Hz and 2 kHz in the left channel of FILE, in Hz.
strongest_frequency() {
    sox "$1" -n remix 1 stat -freq 2>&1 |
        awk 'NF == 2 && $1 + 0 > 50 && $1 + 0 < 2000 && $2 + 0 > best { best = $2 + 0; frequency = $1 } END { print frequency }'
}

rms_of() { sox "$1" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'; }

#-----------------------------------------------------------------------------------------
echo "1. JACK chosen by itself; its ports; notes from a JACK MIDI client played and recorded"
start_server
start_app
wait_for 60 "Gloam2's JACK ports" gloam_ports_registered
wait_for 60 "the window" window_shown

for output in out_1 out_2; do
    description=$(port_description "Gloam2:$output")
    echo "$description" | grep -q "output" || fail "Gloam2:$output is not an output: $description"
    echo "$description" | grep -q "audio" || fail "Gloam2:$output is not an audio port: $description"
done
description=$(port_description "Gloam2-MIDI:in")
echo "$description" | grep -q "input" || fail "Gloam2-MIDI:in is not an input: $description"
echo "$description" | grep -q "midi" || fail "Gloam2-MIDI:in is not a MIDI port: $description"

connections=$(ports -c)
echo "$connections" | awk '/^Gloam2:out_1$/ { getline; print }' | grep -q "system:playback_1" ||
    fail "Gloam2:out_1 is not connected to system:playback_1: $connections"
log_says "gloam2: " && fail "the app reported a problem while JACK plays"
plain_height=$(window_height)

# Silent before any note.
jack_rec -f "$work/before.wav" -d 1 Gloam2:out_1 Gloam2:out_2 >/dev/null 2>&1 || fail "jack_rec failed"
before=$(rms_of "$work/before.wav")
awk -v rms="$before" 'BEGIN { exit ! (rms == 0) }' || fail "sound before any note was played (RMS $before)"

# A4 for 12000 frames of every 24000 (a quarter second on, a quarter off).
jack_midiseq SEQ 24000 0 69 12000 >"$work/seq.log" 2>&1 &
cleanup_pids+=($!)
wait_for 60 "the sequencer's port" has_port "SEQ:out"
jack_connect SEQ:out Gloam2-MIDI:in || fail "could not connect SEQ:out to Gloam2-MIDI:in"
jack_rec -f "$work/notes.wav" -d 3 Gloam2:out_1 Gloam2:out_2 >/dev/null 2>&1 || fail "jack_rec failed"

rms=$(rms_of "$work/notes.wav")
frequency=$(strongest_frequency "$work/notes.wav")
echo "recorded: RMS $rms, strongest frequency $frequency Hz"
awk -v rms="$rms" 'BEGIN { exit ! (rms > 0.005) }' || fail "the notes were not heard (RMS $rms)"
# The analysis's bins are 11.7 Hz wide.
awk -v f="$frequency" 'BEGIN { exit ! (f > 428 && f < 452) }' || fail "the notes' pitch is $frequency Hz, not 440 Hz"

#-----------------------------------------------------------------------------------------
echo "2. The server stopped while playing, and started again"
stopped="The JACK server has stopped: Gloam2 is silent"
line_shown() { [ "$(window_height)" -eq $((plain_height + 30)) ]; }
line_gone() { [ "$(window_height)" -eq "$plain_height" ] && gloam_ports_registered; }

for how in TERM KILL; do
    : >"$work/app.log.seen"
    cp "$work/app.log" "$work/app.log.seen"
    if [ "$how" = TERM ]; then
        stop_server
    else
        kill -KILL "$jackd_pid"
        wait "$jackd_pid" 2>/dev/null
        jackd_pid=""
    fi
    said_stopped() { [ "$(grep -cF "gloam2: $stopped" "$work/app.log")" -gt "$(grep -cF "gloam2: $stopped" "$work/app.log.seen")" ]; }
    wait_for 60 "the line saying that the server stopped (SIG$how)" said_stopped
    wait_for 60 "the window grown by the line (from $plain_height pixels high, SIG$how)" line_shown

    start_server
    wait_for 60 "Gloam2 back on the server, the line gone (after SIG$how)" line_gone
done
quit_app

#-----------------------------------------------------------------------------------------
echo "3. The user's choice of ALSA, and --audio-system jack for one run"
settings="$home/.config/Gloam2.settings"
[ -s "$settings" ] || fail "the app saved no settings"
grep -q 'name="audioSystem"' "$settings" && fail "an audio system was remembered that the user never chose"
sed -i 's|</PROPERTIES>|  <VALUE name="audioSystem" val="ALSA"/>\n</PROPERTIES>|' "$settings"

start_app
wait_for 60 "the window" window_shown
# The window opens after the audio device: a JACK device would have its ports by now.
ports | grep -q "^Gloam2" && fail "the app went to JACK although the user chose ALSA: $(ports)"
quit_app

start_app --audio-system jack
wait_for 60 "Gloam2's JACK ports with --audio-system jack" gloam_ports_registered
quit_app
grep -q 'name="audioSystem" val="ALSA"' "$settings" || fail "--audio-system changed the lasting choice: $(cat "$settings")"
stop_server

echo "PASS: JACK ports, notes heard at their pitch, the server's end told, the choices kept"
