#!/usr/bin/env bash
# Installs Gloam2 for the current user, without root: the VST3 and LV2 bundles into
# ~/.vst3 and ~/.lv2 (where hosts look), the programs gloam2 and gloam2-render into
# ~/.local/bin, and the desktop entry, icons, AppStream metadata, manual pages and
# documents under ~/.local/share (or $XDG_DATA_HOME).
#
#   ./install.sh               install (an earlier installation is removed first)
#   ./install.sh --uninstall   remove exactly what the installation copied
#
# Every file copied and every directory created is listed in
# ~/.local/share/gloam2/installed-files; --uninstall removes those files, then those
# directories where they are empty, and nothing else.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}
bin=$HOME/.local/bin
record_dir=$data/gloam2
manifest=$record_dir/installed-files
entries=()

usage() {
    echo "usage: $0 [--uninstall]" >&2
    exit 2
}

uninstall() {
    [ -f "$manifest" ] || { echo "Gloam2 is not installed for $(id -un) (no $manifest)"; return 0; }
    local lines=()
    mapfile -t lines < "$manifest"
    rm -f "$manifest"
    # Newest first: the files, then the directories made for them, deepest first.
    local i
    for (( i = ${#lines[@]} - 1; i >= 0; --i )); do
        local kind=${lines[i]%% *} path=${lines[i]#* }
        case $kind in
            f) rm -f -- "$path" ;;
            d) rmdir -- "$path" 2>/dev/null || true ;;
        esac
    done
    echo "Removed Gloam2 from $HOME"
}

# Creates directory and its missing parents, recording each one created.
make_directory() {
    local missing=() path=$1
    while [ ! -d "$path" ]; do
        missing=("$path" "${missing[@]}")
        path=$(dirname "$path")
    done
    local directory
    for directory in "${missing[@]}"; do
        mkdir -- "$directory"
        entries+=("d $directory")
    done
}

# Copies one file to a destination path, recording it.
copy_file() { # source destination [mode]
    make_directory "$(dirname "$2")"
    cp -- "$1" "$2"
    chmod "${3:-644}" "$2"
    entries+=("f $2")
}

# Copies a tree: every file under source to the same place under destination.
copy_tree() { # source destination
    local file
    while IFS= read -r -d '' file; do
        local relative=${file#"$1"/} mode=644
        [ -x "$file" ] && mode=755
        copy_file "$file" "$2/$relative" "$mode"
    done < <(find "$1" -type f -print0 | sort -z)
}

install_all() {
    [ -d "$here/lib/vst3/Gloam2.vst3" ] || { echo "$0: run this from the unpacked Gloam2 tarball" >&2; exit 1; }

    if [ -f "$manifest" ]; then
        uninstall
    fi

    make_directory "$record_dir"

    # A bundle is replaced whole, so that no file of another version stays inside it.
    local bundle
    for bundle in "$HOME/.vst3/Gloam2.vst3" "$HOME/.lv2/Gloam2.lv2"; do
        if [ -e "$bundle" ]; then
            echo "Replacing $bundle"
            rm -rf -- "$bundle"
        fi
    done

    copy_tree "$here/lib/vst3/Gloam2.vst3" "$HOME/.vst3/Gloam2.vst3"
    copy_tree "$here/lib/lv2/Gloam2.lv2" "$HOME/.lv2/Gloam2.lv2"
    copy_file "$here/bin/gloam2" "$bin/gloam2" 755
    copy_file "$here/bin/gloam2-render" "$bin/gloam2-render" 755
    copy_tree "$here/share/icons" "$data/icons"
    copy_tree "$here/share/metainfo" "$data/metainfo"
    copy_tree "$here/share/man" "$data/man"
    copy_tree "$here/share/doc/gloam2" "$data/doc/gloam2"

    # The desktop session may not have ~/.local/bin on its PATH: start the app by its full path.
    make_directory "$data/applications"
    sed "s|^Exec=gloam2\$|Exec=$bin/gloam2|" "$here/share/applications/gloam2.desktop" > "$data/applications/gloam2.desktop"
    entries+=("f $data/applications/gloam2.desktop")

    printf '%s\n' "${entries[@]}" > "$manifest"

    echo "Installed Gloam2 for $(id -un):"
    echo "  $HOME/.vst3/Gloam2.vst3"
    echo "  $HOME/.lv2/Gloam2.lv2"
    echo "  $bin/gloam2 and $bin/gloam2-render"
    case ":$PATH:" in
        *":$bin:"*) ;;
        *) echo "Note: $bin is not on your PATH." ;;
    esac
    echo "Remove it with: $0 --uninstall"
}

case ${1:-} in
    "") install_all ;;
    --uninstall) [ $# -eq 1 ] || usage; uninstall ;;
    *) usage ;;
esac
