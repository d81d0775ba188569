#!/usr/bin/env bash
# The Standalone app where there is no display: --help and --version print and exit 0,
# an unknown option is refused with status 1, and any other start says that there is no
# display and exits 1, whether DISPLAY is unset or names an X server that does not
# answer. Never a crash. Usage: HeadlessStartTest.sh PATH_TO_STANDALONE_APP VERSION
set -uo pipefail

app=${1:?usage: $0 PATH_TO_STANDALONE_APP VERSION}
version=${2:?usage: $0 PATH_TO_STANDALONE_APP VERSION}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME EXPECTED_STATUS STDOUT_PATTERN STDERR_PATTERN -- ENVIRONMENT... -- ARGUMENTS...
check() {
    local name=$1 expected=$2 out_pattern=$3 err_pattern=$4
    shift 4
    [ "$1" = "--" ] && shift
    local environment=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do environment+=("$1"); shift; done
    [ "${1:-}" = "--" ] && shift

    HOME="$work" env -u DISPLAY -u WAYLAND_DISPLAY "${environment[@]}" "$app" "$@" >"$work/out" 2>"$work/err"
    local status=$?
    local problem=""
    [ "$status" -eq "$expected" ] || problem="exit status $status, not $expected"
    [ -z "$problem" ] && [ -n "$out_pattern" ] && ! grep -qE -- "$out_pattern" "$work/out" && problem="stdout lacks /$out_pattern/"
    [ -z "$problem" ] && [ -z "$out_pattern" ] && [ -s "$work/out" ] && problem="stdout is not empty"
    [ -z "$problem" ] && [ -n "$err_pattern" ] && ! grep -qE -- "$err_pattern" "$work/err" && problem="stderr lacks /$err_pattern/"
    [ -z "$problem" ] && [ -z "$err_pattern" ] && [ -s "$work/err" ] && problem="stderr is not empty"

    if [ -n "$problem" ]; then
        echo "FAIL: $name: $problem"
        echo "--- stdout:"; cat "$work/out"
        echo "--- stderr:"; cat "$work/err"
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}

# A display number that no X server here serves.
unused=90
while [ -e "/tmp/.X11-unix/X$unused" ] || [ -e "/tmp/.X$unused-lock" ]; do unused=$((unused + 1)); done

check "--help prints the options" 0 '^Usage: gloam2 \[options\]' "" -- -- --help
check "--help names --audio-system" 0 '--audio-system jack\|alsa' "" -- -- --help
check "-h is --help" 0 '^Usage: gloam2' "" -- -- -h
check "--version prints the version" 0 "^gloam2 ${version//./\\.}\$" "" -- -- --version
check "--version with a display that does not answer" 0 "^gloam2 " "" -- "DISPLAY=:$unused" -- --version
check "a start without DISPLAY says so" 1 "" '^gloam2: no display: DISPLAY is not set' -- --
check "a start with an empty DISPLAY says so" 1 "" '^gloam2: no display: DISPLAY is not set' -- "DISPLAY=" --
check "a display that does not answer is named" 1 "" "^gloam2: no display: cannot open the display \":$unused\"" -- "DISPLAY=:$unused" --
check "--audio-system without a display" 1 "" '^gloam2: no display' -- -- --audio-system jack
check "an unknown option" 1 "" '^gloam2: .*--no-such-option' -- -- --no-such-option
check "an unknown audio system" 1 "" '^gloam2: --audio-system: .*oss' -- -- --audio-system oss
check "--audio-system without its value" 1 "" '^gloam2: --audio-system' -- -- --audio-system

[ -e "$work/.config/Gloam2.settings" ] && { echo "FAIL: a start that ended at once wrote settings"; failures=$((failures + 1)); }

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "PASS: every start without a display answered and exited"
