#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>

/** File names as the renderer handles them: the bytes the user gave, whatever their
    encoding. The framework's String holds text as UTF-8 and cannot carry a name such
    as the Latin-1 "caf\xe9.mid", so paths travel as std::filesystem::path (bytes, on
    Linux) from the command line to the system calls, and become text only in messages. */

/** A path for messages: its bytes where they are UTF-8, any other byte as \xNN. */
juce::String pathText (const std::filesystem::path& path);

/** The longest start of name that is at most maximumBytes long and does not cut a UTF-8
    character in two. */
std::string shortenedName (const std::string& name, size_t maximumBytes);

/** The longest file name, in bytes, that directory (or, when it does not exist yet, the
    directory holding it) takes: 255 on the usual file systems. */
size_t maximumNameBytes (const std::filesystem::path& directory);

/** A file name as a file system that ignores case (vfat, exFAT, ext4 with casefold)
    compares it: each character of valid UTF-8 mapped to its lower case after its upper
    case, by the C library's Unicode tables (the C.UTF-8 locale, whatever the program's
    own locale is), so that "Song", "SONG" and "song", or "Été" and "été", fold to the
    same bytes. Any other byte stays as it is. This is the simple, one-to-one mapping of
    exFAT's table: ext4's full folding also joins "ß" and "ss", and precomposed and
    decomposed accents, which this does not. */
std::string caseFoldedName (const std::string& name);

/** True when the extension of path (after its last '.') is extension, whatever its case
    (ASCII only: extensions are). extension is given in lower case, without the dot. */
bool hasExtension (const std::filesystem::path& path, const char* extension);

/** True when a and b name the same existing file (by device and inode), by whatever
    names, links or "..". */
bool isSameFile (const std::filesystem::path& a, const std::filesystem::path& b);
