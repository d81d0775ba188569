#!/usr/bin/env bash
# Fails unless every object of each binary that includes the framework was compiled
# with the same framework settings: the framework's preprocessor definitions
# (JUCE_..., JucePlugin_..., NDEBUG) decide what its headers declare and how its
# classes are laid out, so an object compiled with one set inside a binary whose
# framework was compiled with another breaks the one-definition rule. The plug-in
# wrappers' own JucePlugin_Build_... and the shared code's JUCE_SHARED_CODE differ by
# the framework's design (it leaves them out when it hands its settings on, too), and
# JUCE_TARGET_HAS_BINARY_DATA only says whether a generated header exists.
#
# Reads what the build does: the compile commands (compile_commands.json), the headers
# each object read (ninja's dependency log) and the link lines (build.ninja); the
# objects of a static library count for every binary that links it.
#
# Usage: FrameworkSettingsTest.sh BUILD_DIR NINJA
set -euo pipefail
build_dir=$1 ninja=$2
export LC_ALL=C

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Objects that read one of the framework's headers.
"$ninja" -C "$build_dir" -t deps | awk '
    /^[^ ].*: #deps / { object = substr ($0, 1, index ($0, ": #deps") - 1); next }
    /\/juce_core\// && object != "" { print object; object = "" }' | sort -u > "$scratch/framework-objects"

# Each object and its framework settings, sorted, as one line.
awk '
    /^  "command": / {
        n = split ($0, words, " ")
        output = ""; settings = ""; count = 0
        for (i = 1; i <= n; ++i)
        {
            if (words[i] == "-o") output = words[i + 1]
            if (words[i] !~ /^-D(JUCE_|JucePlugin_|NDEBUG|_NDEBUG|DEBUG|_DEBUG)/) continue
            if (words[i] ~ /^-D(JucePlugin_Build_|JUCE_SHARED_CODE=|JUCE_TARGET_HAS_BINARY_DATA=)/) continue
            list[++count] = words[i]
        }
        # Insertion sort: a handful of dozen words.
        for (i = 2; i <= count; ++i)
            for (j = i; j > 1 && list[j - 1] > list[j]; --j) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
        for (i = 1; i <= count; ++i) settings = settings (i > 1 ? " " : "") list[i]
        print output "\t" settings
    }' "$build_dir/compile_commands.json" | sort > "$scratch/settings"

if [ ! -s "$scratch/framework-objects" ] || [ ! -s "$scratch/settings" ]; then
    echo "no compiled objects found in $build_dir: build it first" >&2
    exit 1
fi

# Link and archive steps: the output, then every input (explicit and implicit).
awk '
    /^build / && / [A-Z_]*(LINKER|STATIC_LIBRARY)[A-Za-z0-9_]* / {
        line = $0
        sub (/ \|\| .*/, "", line)
        gsub (/ \| /, " ", line)
        n = split (line, words, " ")
        output = words[2]; sub (/:$/, "", output)
        printf "%s", output
        for (i = 4; i <= n; ++i) printf "\t%s", words[i]
        printf "\n"
    }' "$build_dir/build.ninja" > "$scratch/links"

awk -F '\t' -v objects="$scratch/framework-objects" -v settings="$scratch/settings" '
    BEGIN {
        while ((getline line < objects) > 0) usesFramework[line] = 1
        while ((getline line < settings) > 0)
        {
            split (line, field, "\t")
            settingsOf[field[1]] = field[2]
        }
    }
    { inputs[$1] = $0; outputs[++count] = $1 }

    function collect (target, into,    fields, n, i, input)
    {
        n = split (inputs[target], fields, "\t")
        for (i = 2; i <= n; ++i)
        {
            input = fields[i]
            if (input ~ /\.o$/) into[input] = 1
            else if (input ~ /\.a$/ && (input in inputs)) collect(input, into)
        }
    }

    END {
        failed = 0
        for (k = 1; k <= count; ++k)
        {
            binary = outputs[k]
            if (binary ~ /\.a$/) continue
            delete members; delete seen; distinct = 0
            collect(binary, members)
            for (object in members)
            {
                if (!(object in usesFramework)) continue
                s = settingsOf[object]
                if (!(s in seen)) { seen[s] = object; ++distinct }
            }
            if (distinct <= 1) continue
            failed = 1
            printf "%s: objects compiled with %d different framework settings\n", binary, distinct
            for (s in seen)
            {
                printf "  %s, with what the other lacks:\n", seen[s]
                n = split (s, words, " ")
                for (other in seen)
                {
                    if (other == s) continue
                    delete inOther
                    m = split (other, otherWords, " ")
                    for (i = 1; i <= m; ++i) inOther[otherWords[i]] = 1
                    shown = 0; more = 0
                    for (i = 1; i <= n; ++i)
                        if (!(words[i] in inOther))
                        {
                            if (shown < 8) { printf "    %s\n", words[i]; ++shown }
                            else ++more
                        }
                    if (more > 0) printf "    (and %d more)\n", more
                    break
                }
            }
        }
        if (!failed) printf "every binary: one set of framework settings (%d link steps read)\n", count
        exit failed
    }' "$scratch/links"
