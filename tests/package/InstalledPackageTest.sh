#!/usr/bin/env bash
# Installs the Debian package with apt as a user would, checks that hosts find the
# plug-ins in the system paths and that the programs run, purges it, and checks that
# no file of it is left. The machine is left as it was found, also when a check fails:
# the package and whatever apt pulled in for it are purged on exit. Runs only as root,
# and only where no gloam2 package is known to dpkg (one that is there is left alone).
#
# Usage: InstalledPackageTest.sh PACKAGE FINDER
#   FINDER prints each Gloam2 plug-in the framework's hosting finds in the default paths.
# Exit code 77 (skipped) when it cannot run here, with the reason.
set -euo pipefail
package=$(realpath "$1") finder=$2
version=$(dpkg-deb --field "$package" Version)

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing a package needs root"
    exit 77
fi
if dpkg-query -W -f='${Status}' gloam2 >/dev/null 2>&1; then
    echo "skipped: a gloam2 package is already known to dpkg here ($(dpkg-query -W -f='${Status} ${Version}' gloam2)); left alone"
    exit 77
fi

export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
unset LV2_PATH
scratch=$(mktemp -d)
installed_before=$scratch/installed-before
dpkg-query -W -f='${Package}:${Architecture}\n' | sort > "$installed_before"

restore() {
    local status=$?
    if dpkg-query -W -f='${Status}' gloam2 >/dev/null 2>&1; then
        apt-get purge -y -q gloam2 > "$scratch/purge-on-exit.log" 2>&1 || cat "$scratch/purge-on-exit.log"
    fi
    local pulled
    pulled=$(dpkg-query -W -f='${Package}:${Architecture}\n' | sort | comm -13 "$installed_before" -)
    if [ -n "$pulled" ]; then
        echo "purging what the installation pulled in: $pulled"
        # shellcheck disable=SC2086
        apt-get purge -y -q $pulled > "$scratch/purge-pulled.log" 2>&1 || cat "$scratch/purge-pulled.log"
    fi
    if ! dpkg-query -W -f='${Package}:${Architecture}\n' | sort | cmp -s "$installed_before" -; then
        echo "FAILED: the installed packages differ from before the test"
        status=1
    fi
    rm -rf "$scratch"
    exit "$status"
}
trap restore EXIT
# An interrupted or timed-out run still restores the machine on its way out.
trap 'exit 130' INT TERM HUP

failures=0
check() { # description, command...
    local description=$1
    shift
    if "$@" > "$scratch/check.log" 2>&1; then
        echo "ok: $description"
    else
        echo "FAILED: $description"
        sed 's/^/    /' "$scratch/check.log"
        failures=$((failures + 1))
    fi
}

if ! apt-get install -y -q "$package" > "$scratch/install.log" 2>&1; then
    cat "$scratch/install.log"
    echo "FAILED: apt-get install $package"
    exit 1
fi
echo "ok: apt-get install $(basename "$package")"
pulled=$(dpkg-query -W -f='${Package}:${Architecture}\n' | sort | comm -13 "$installed_before" - | grep -v '^gloam2:' || true)
echo "    pulled in with it: ${pulled:-nothing (every dependency was installed already)}"

depends_installed() {
    local name missing=0
    for name in $(dpkg-query -W -f='${Depends}' gloam2 | tr ',' '\n' | sed 's/^ *//; s/[ (].*//'); do
        dpkg-query -W -f='${Status}\n' "$name" | grep -q '^install ok installed$' || { echo "$name is not installed"; missing=1; }
    done
    return "$missing"
}
check "gloam2 $version is installed, with every package it depends on" \
    bash -c "dpkg-query -W -f='\${Status} \${Version}' gloam2 | grep -qx 'install ok installed $version'"
check "every dependency is installed" depends_installed

# A host's view: the framework's scan of the default VST3 and LV2 locations and a CLAP
# host's of the CLAP ones, with an empty home so that nothing in ~/.vst3, ~/.lv2 or
# ~/.clap stands in.
home=$scratch/home
mkdir -p "$home"
HOME=$home "$finder" > "$scratch/found.txt" 2>&1 || true
check "the framework's VST3 scan finds /usr/lib/vst3/Gloam2.vst3" \
    grep -qx "VST3 Gloam2 $version /usr/lib/vst3/Gloam2.vst3" "$scratch/found.txt"
check "a CLAP host's scan finds /usr/lib/clap/Gloam2.clap" \
    grep -qx "CLAP Gloam2 $version /usr/lib/clap/Gloam2.clap" "$scratch/found.txt"
check "the framework's LV2 scan finds the plug-in's URI" \
    grep -qE "^LV2 Gloam2 .*https://brennow.example/plugins/gloam2$" "$scratch/found.txt"
check "lilv loads the LV2 plug-in from /usr/lib/lv2" \
    bash -c "HOME='$home' lv2info https://brennow.example/plugins/gloam2 | grep -q 'Binary: *file:///usr/lib/lv2/Gloam2.lv2/libGloam2.so'"
check "gloam2-render on the PATH is this version" \
    bash -c "[ \"\$(command -v gloam2-render)\" = /usr/bin/gloam2-render ] && [ \"\$(gloam2-render --version)\" = 'gloam2-render $version' ]"
check "gloam2-render renders through the installed VST3" \
    gloam2-render --plugin /usr/lib/vst3/Gloam2.vst3 --preset 1 --tail 0.2 -q -o "$scratch/installed.wav"
check "man finds both manual pages" bash -c "man -w gloam2 && man -w gloam2-render"
if [ "$failures" -gt 0 ]; then
    cat "$scratch/found.txt"
fi

dpkg-query -L gloam2 | while read -r path; do [ -d "$path" ] || echo "$path"; done > "$scratch/files"
if ! apt-get purge -y -q gloam2 > "$scratch/purge.log" 2>&1; then
    cat "$scratch/purge.log"
    echo "FAILED: apt-get purge gloam2"
    exit 1
fi
echo "ok: apt-get purge gloam2"

nothing_left() {
    local left=0 path
    while read -r path; do
        if [ -e "$path" ] || [ -L "$path" ]; then echo "left behind: $path"; left=1; fi
    done < "$scratch/files"
    for path in /usr/lib/vst3/Gloam2.vst3 /usr/lib/lv2/Gloam2.lv2 /usr/lib/clap/Gloam2.clap /usr/share/doc/gloam2; do
        if [ -e "$path" ]; then echo "left behind: $path"; left=1; fi
    done
    [ -s "$scratch/files" ] || { echo "dpkg listed no files for gloam2"; left=1; }
    return "$left"
}
check "no file of the package is left ($(wc -l < "$scratch/files") files were installed)" nothing_left
check "dpkg no longer knows gloam2" bash -c "! dpkg-query -W -f='\${Status}' gloam2 2>/dev/null"

echo "$failures of the checks above failed"
[ "$failures" -eq 0 ]
