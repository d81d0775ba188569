#!/usr/bin/env bash
# The Debian package takes its version (and, built by hand, its time) from the top entry
# of debian/changelog, which is committed so that dpkg-buildpackage works from a clean
# clone. Fails unless that entry is the CMake project's version, dated as the version's
# entry in CHANGELOG.md, and unless the file is what scripts/debian-changelog makes of
# CHANGELOG.md (so that the two never tell different stories).
#
# Usage: DebianChangelogTest.sh SOURCE_DIR PROJECT_VERSION
set -euo pipefail
source_dir=$1 version=$2
changelog=$source_dir/debian/changelog

packaged=$(dpkg-parsechangelog --file "$changelog" --show-field Version)
packaged_date=$(date -u -d "$(dpkg-parsechangelog --file "$changelog" --show-field Date)" +%F)
released=$(sed -n "s/^## ${version//./\\.} - \([0-9-]*\)\$/\1/p" "$source_dir/CHANGELOG.md")

status=0
if [ "$packaged" != "$version" ]; then
    echo "debian/changelog's top entry is $packaged, the project's version (CMakeLists.txt) $version:"
    echo "add an entry for $version with the items of its CHANGELOG.md entry"
    status=1
fi
if [ -z "$released" ]; then
    echo "CHANGELOG.md has no entry \"## $version - YYYY-MM-DD\""
    status=1
elif [ "$packaged" = "$version" ] && [ "$packaged_date" != "$released" ]; then
    echo "debian/changelog dates $version $packaged_date, CHANGELOG.md $released"
    status=1
fi
generated=$(mktemp)
trap 'rm -f "$generated"' EXIT
"$source_dir/scripts/debian-changelog" "$generated"
if ! diff -u "$changelog" "$generated"; then
    echo "debian/changelog is not what scripts/debian-changelog makes of CHANGELOG.md: run it"
    status=1
fi
[ "$status" -ne 0 ] || echo "debian/changelog: $packaged of $packaged_date, as CMakeLists.txt and CHANGELOG.md"
exit "$status"
