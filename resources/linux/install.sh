#!/usr/bin/env bash
# Installs Gloam2 for the current user, without root: the VST3 and LV2 bundles into
# ~/.vst3 and ~/.lv2 and the CLAP module into ~/.clap (where hosts look), the programs
# gloam2 and gloam2-render into ~/.local/bin, and the desktop entry, icons, AppStream
# metadata, manual pages and documents under ~/.local/share (or $XDG_DATA_HOME).
#
#   ./install.sh               install (an earlier installation is removed first)
#   ./install.sh --uninstall   remove exactly what the installation put in place
#
# ~/.local/share/gloam2/installed-files lists, as the installation goes, every
# directory it creates and every file it puts in place, so that --uninstall can undo
# an installation that was cut short too; one that fails undoes itself. Each file is
# written to a temporary file beside its destination and renamed into place, so
# nothing is ever written through a symbolic link. Whatever was already at a
# destination (a file, a link, a bundle of another build) is moved into
# ~/.local/share/gloam2/replaced and put back by --uninstall, a link's target left as
# it was; a link to a directory on the way (~/.local/share/man kept elsewhere, say)
# is used as that directory. --uninstall removes a file only while it holds what was
# installed, and a directory only when empty.
set -euo pipefail

program=$0
here=$(cd "$(dirname "$0")" && pwd)

fail() {
    printf '%s: %s\n' "$program" "$*" >&2
    exit 1
}

case ${HOME:-} in
    /*) ;;
    *) fail "HOME is not an absolute path" ;;
esac
# A relative XDG_DATA_HOME is invalid and ignored, as the XDG base directories say.
data=$HOME/.local/share
case ${XDG_DATA_HOME:-} in
    /*) data=$XDG_DATA_HOME ;;
esac
case $HOME$data in
    *$'\n'*) fail "cannot install under a path that holds a line break" ;;
esac

bin=$HOME/.local/bin
record_dir=$data/gloam2
manifest=$record_dir/installed-files
kept_dir=$record_dir/replaced

# Lines of the manifest, one for each step, written before the step (a temporary
# file's just after mktemp made it), so that a run cut short leaves none unlisted:
#   d PATH         a directory made
#   t PATH         a temporary file, renamed into place unless the run was cut short
#   k N PATH       what was at PATH, moved to $kept_dir/N
#   c SHA256 PATH  a file put at PATH, with its content's hash
#   f PATH         a file copied (the manifests of 2.0.0)
manifest_open=false
pending=()
record() {
    if $manifest_open; then
        printf '%s\n' "$1" >> "$manifest"
    else
        pending+=("$1")
    fi
}

sha256_of() {
    local sum
    sum=$(sha256sum < "$1") || return 1
    printf '%s' "${sum%% *}"
}

exists() { [ -e "$1" ] || [ -L "$1" ]; }

# A regular file, not a link to one.
is_plain_file() { [ -f "$1" ] && [ ! -L "$1" ]; }

describe() {
    if [ -L "$1" ]; then
        printf 'a symbolic link to %s' "$(readlink -- "$1")"
    elif [ -d "$1" ]; then
        printf 'a directory'
    else
        printf 'a file'
    fi
}

usage() {
    echo "usage: $program [--uninstall]" >&2
    exit 2
}

uninstall() {
    if ! is_plain_file "$manifest"; then
        printf 'Gloam2 is not installed for %s (no %s)\n' "$(id -un)" "$manifest"
        return 0
    fi
    local lines=()
    mapfile -t lines < "$manifest"
    rm -f -- "$manifest"
    # Newest first: each step undone in the reverse order of the installation's.
    local i kind rest path kept
    for (( i = ${#lines[@]} - 1; i >= 0; --i )); do
        kind=${lines[i]%% *} rest=${lines[i]#* }
        case $kind in
            c)
                path=${rest#* }
                if is_plain_file "$path"; then
                    if [ "$(sha256_of "$path")" = "${rest%% *}" ]; then
                        rm -f -- "$path" || printf 'Could not remove %s\n' "$path"
                    else
                        printf 'Left %s: it changed after the installation\n' "$path"
                    fi
                fi
                ;;
            f | t)
                if is_plain_file "$rest"; then
                    rm -f -- "$rest" || printf 'Could not remove %s\n' "$rest"
                fi
                ;;
            d)
                rmdir -- "$rest" 2>/dev/null || true
                ;;
            k)
                path=${rest#* } kept=$kept_dir/${rest%% *}
                if ! exists "$kept"; then
                    continue
                elif exists "$path"; then
                    printf 'Left %s, which the installation had replaced, in %s: %s is taken again\n' \
                        "$(describe "$kept")" "$kept" "$path"
                elif mv -T -- "$kept" "$path"; then
                    printf 'Put back %s (%s)\n' "$path" "$(describe "$path")"
                else
                    printf 'Could not put %s back from %s\n' "$path" "$kept"
                fi
                ;;
        esac
    done
    printf 'Removed Gloam2 from %s\n' "$HOME"
}

# Creates a directory and its missing parents, recording each one created. A link to a
# directory is used as the directory it points to.
make_directory() {
    local missing=() path=$1
    while [ ! -d "$path" ]; do
        exists "$path" && fail "$path is in the way: it is not a directory"
        missing=("$path" "${missing[@]}")
        path=$(dirname -- "$path")
    done
    local directory
    for directory in "${missing[@]}"; do
        record "d $directory"
        mkdir -- "$directory"
    done
}

# Moves whatever is at a path (a file, a link, a directory) into the kept ones.
replaced=()
set_aside() {
    exists "$1" || return 0
    make_directory "$kept_dir"
    local number=1
    while exists "$kept_dir/$number"; do
        number=$(( number + 1 ))
    done
    record "k $number $1"
    mv -T -- "$1" "$kept_dir/$number"
    replaced+=("$1 ($(describe "$kept_dir/$number"))")
}

# Prepares the temporary file that will become destination, in the same directory;
# sets temporary.
temporary=
begin_file() { # destination
    local directory=${1%/*}
    make_directory "$directory"
    temporary=$(mktemp -- "$directory/.${1##*/}.XXXXXX")
    record "t $temporary"
}

# Puts the temporary file in place, over nothing: set_aside first moves away what is there.
finish_file() { # destination mode
    chmod -- "$2" "$temporary"
    local sum
    sum=$(sha256_of "$temporary")
    set_aside "$1"
    record "c $sum $1"
    mv -fT -- "$temporary" "$1"
}

place_file() { # source destination mode
    begin_file "$2"
    cp -- "$1" "$temporary"
    finish_file "$2" "$3"
}

# Places every file under source at the same place under destination.
place_tree() { # source destination
    local file
    while IFS= read -r -d '' file; do
        local mode=644
        [ -x "$file" ] && mode=755
        place_file "$file" "$2/${file#"$1"/}" "$mode"
    done < <(find "$1" -type f -print0 | sort -z)
}

# The Exec value of a desktop entry that runs one program by its full path. Every
# argument is quoted, with ", `, $ and \ escaped inside the quotes and % written as
# %%; then, as in every string value, each \ is written as \\. The program's path may
# not contain "=", and an entry is UTF-8 text without control characters: a path that
# breaks one of these is left to sh, which finds the program under $HOME at launch.
exec_value() { # program
    local arguments=("$1") argument value='' separator='' b=\\
    if [[ $1 == *=* || $1 == *[[:cntrl:]]* ]] || ! iconv -f UTF-8 -t UTF-8 <<< "$1" > /dev/null 2>&1; then
        arguments=(/bin/sh -c "exec \"\$HOME/${1#"$HOME"/}\"")
    fi
    for argument in "${arguments[@]}"; do
        argument=${argument//"$b"/"$b$b"}
        argument=${argument//'"'/"$b\""}
        argument=${argument//'`'/"$b\`"}
        argument=${argument//'$'/"$b\$"}
        argument=${argument//'%'/'%%'}
        value+="$separator\"$argument\"" separator=' '
    done
    printf '%s' "${value//"$b"/"$b$b"}"
}

# The menu entry, the package's own with Exec naming the app by its full path: the
# desktop session may not have ~/.local/bin on its PATH.
place_desktop_entry() {
    local template=$here/share/applications/gloam2.desktop destination=$data/applications/gloam2.desktop
    local line value found=false
    value=$(exec_value "$bin/gloam2")
    begin_file "$destination"
    while IFS= read -r line || [ -n "$line" ]; do
        if [ "$line" = "Exec=gloam2" ]; then
            line="Exec=$value" found=true
        fi
        printf '%s\n' "$line"
    done < "$template" > "$temporary"
    $found || fail "$template has no line Exec=gloam2"
    finish_file "$destination" 644
}

# Where Gloam2 is installed for the whole system too, if it is.
system_installation() {
    local status location
    if status=$(dpkg-query --show --showformat='${db:Status-Status}' gloam2 2>/dev/null) && [ "$status" = installed ]; then
        printf 'the gloam2 package'
        return 0
    fi
    for location in /usr/lib/vst3/Gloam2.vst3 /usr/lib/lv2/Gloam2.lv2 /usr/lib/clap/Gloam2.clap \
        /usr/local/lib/vst3/Gloam2.vst3 /usr/local/lib/lv2/Gloam2.lv2 /usr/local/lib/clap/Gloam2.clap; do
        if exists "$location"; then
            printf '%s' "$location"
            return 0
        fi
    done
    return 1
}

installing=false
undo_if_unfinished() {
    local status=$?
    if $installing && [ "$status" -ne 0 ]; then
        set +e
        printf '%s: the installation did not finish; undoing what it did\n' "$program" >&2
        uninstall >&2
    fi
}

install_all() {
    [ -d "$here/lib/vst3/Gloam2.vst3" ] || fail "run this from the unpacked Gloam2 tarball"

    if exists "$manifest"; then
        uninstall
    fi

    installing=true
    trap undo_if_unfinished EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM

    make_directory "$record_dir"
    # Created here, and refused if anything (a link too) took its place meanwhile.
    (set -o noclobber && : > "$manifest") 2>/dev/null || fail "could not create $manifest"
    manifest_open=true
    local entry
    for entry in "${pending[@]}"; do
        record "$entry"
    done

    # Gloam2's own directories are replaced whole: no file of another build stays in
    # them, and a link to a directory elsewhere is replaced, never written into.
    local own
    for own in "$HOME/.vst3/Gloam2.vst3" "$HOME/.lv2/Gloam2.lv2" "$data/doc/gloam2"; do
        set_aside "$own"
    done
    place_tree "$here/lib/vst3/Gloam2.vst3" "$HOME/.vst3/Gloam2.vst3"
    place_tree "$here/lib/lv2/Gloam2.lv2" "$HOME/.lv2/Gloam2.lv2"
    place_file "$here/lib/clap/Gloam2.clap" "$HOME/.clap/Gloam2.clap" 644
    place_file "$here/bin/gloam2" "$bin/gloam2" 755
    place_file "$here/bin/gloam2-render" "$bin/gloam2-render" 755
    place_tree "$here/share/icons" "$data/icons"
    place_tree "$here/share/metainfo" "$data/metainfo"
    place_tree "$here/share/man" "$data/man"
    place_tree "$here/share/doc/gloam2" "$data/doc/gloam2"
    place_desktop_entry
    installing=false

    printf 'Installed Gloam2 for %s:\n' "$(id -un)"
    printf '  %s\n' "$HOME/.vst3/Gloam2.vst3" "$HOME/.lv2/Gloam2.lv2" "$HOME/.clap/Gloam2.clap" \
        "$bin/gloam2 and $bin/gloam2-render"
    if [ ${#replaced[@]} -gt 0 ]; then
        printf 'It replaced these, now kept in %s (--uninstall puts them back):\n' "$kept_dir"
        printf '  %s\n' "${replaced[@]}"
    fi
    case ":$PATH:" in
        *":$bin:"* | *":$bin/:"*) ;;
        *)
            printf 'Note: %s is not on your PATH, so a shell does not find gloam2-render by name.\n' "$bin"
            printf '  Add it with this line at the end of ~/.profile, then log in again:\n'
            # shellcheck disable=SC2016 # the line as it goes into ~/.profile
            printf '    PATH="$HOME/.local/bin:$PATH"\n'
            ;;
    esac
    local system
    if system=$(system_installation); then
        printf 'Note: Gloam2 is also installed for the whole system (%s), so hosts will list two Gloam2s.\n' "$system"
        printf '  Remove one of them (sudo apt remove gloam2, or %q --uninstall) to keep one.\n' "$program"
    fi
    printf 'Remove it with: %q --uninstall\n' "$program"
}

case ${1:-} in
    "") [ $# -le 1 ] || usage; install_all ;;
    --uninstall) [ $# -eq 1 ] || usage; uninstall ;;
    *) usage ;;
esac
