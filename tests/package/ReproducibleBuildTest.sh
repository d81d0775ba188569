#!/usr/bin/env bash
# Builds the release files a second time, in another build directory and without the
# test suite, and fails unless they are byte for byte the ones already in the output
# directory. When they differ it names each file of the packages that differs and where
# its bytes first part.
#
# Usage: ReproducibleBuildTest.sh SOURCE_DIR PACKAGE DEBUG_PACKAGE TARBALL
set -euo pipefail
source_dir=$1 package=$2 debug_package=$3 tarball=$4

for file in "$package" "$debug_package" "$tarball"; do
    [ -f "$file" ] || { echo "$file does not exist: scripts/package writes it" >&2; exit 1; }
done

# Inside the source tree, so that the compiler cache serves the objects of the first
# build (only the links run again); outside the tree paths would differ anyway.
second_build=$source_dir/build-package-check
second_output=$(mktemp -d)
scratch=$(mktemp -d)
trap 'rm -rf "$second_output" "$scratch"' EXIT

# The package build's own check (the release fixtures) ran in the first build: this one
# only has to give the same bytes. It is also the build without the test suite (the
# nocheck profile configures with -DBUILD_TESTING=OFF): what ships must build, install
# (debhelper fails on a file missing from the install rules' tree, or one too many)
# and be the same bytes without it.
DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" DEB_BUILD_PROFILES="nocheck ${DEB_BUILD_PROFILES:-}" \
    "$source_dir/scripts/package" --build-dir "$second_build" --output "$second_output" > "$scratch/package.log" 2>&1 || {
    cat "$scratch/package.log"
    exit 1
}

status=0
for file in "$package" "$debug_package" "$tarball"; do
    again=$second_output/$(basename "$file")
    if cmp -s "$file" "$again"; then
        echo "same bytes: $(basename "$file") ($(stat -c %s "$file") bytes, sha256 $(sha256sum "$file" | cut -d' ' -f1))"
    else
        echo "DIFFERENT: $(basename "$file")"
        status=1
    fi
done

if [ "$status" -ne 0 ]; then
    for deb in "$package" "$debug_package"; do
        mkdir -p "$scratch/first" "$scratch/second"
        dpkg-deb -R "$deb" "$scratch/first"
        dpkg-deb -R "$second_output/$(basename "$deb")" "$scratch/second"
        (cd "$scratch/first" && find . -type f | sort) | while read -r path; do
            if ! cmp -s "$scratch/first/$path" "$scratch/second/$path"; then
                echo "  $(basename "$deb"): $path differs; first differing bytes (offset, octal values):"
                cmp -l "$scratch/first/$path" "$scratch/second/$path" 2>&1 | head -5 | sed 's/^/    /'
            fi
        done
        rm -rf "$scratch/first" "$scratch/second"
    done
fi
exit "$status"
