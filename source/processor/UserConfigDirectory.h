#pragma once

#include <juce_core/juce_core.h>

/** Where Gloam2 keeps what a user chooses once for every instance:
    $XDG_CONFIG_HOME/Gloam2, or ~/.config/Gloam2 when XDG_CONFIG_HOME is unset, empty or
    not an absolute path (relative ones are invalid and ignored, as the XDG base
    directory rules say). Read anew on every call; the directory may not exist yet. */
juce::File userConfigDirectory();

/** Reads a small regular file whole: nothing (false) when it is missing, not a regular
    file (a directory, a FIFO, a device: nothing that could block or never end), longer
    than maximumBytes, or unreadable. Never waits on the file. */
bool readSmallUserFile (const juce::File& file, size_t maximumBytes, juce::MemoryBlock& contents);

/** Writes text into file (making its directory when missing) through a temporary file
    renamed over it, so that a reader never sees half of it; false when that fails or a
    directory is in the file's place (it is left as it is). */
bool writeUserFile (const juce::File& file, const juce::String& text);
