#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>

/** What a file read whole may be. A device (/dev/zero, a terminal) never is: it may not end. */
enum class FileKind
{
    regularFile,  // a file on disk, or a symbolic link to one
    fileOrPipe    // also a named pipe or an open pipe such as /dev/fd/63
};

/** Reads a whole file of at most maximumBytes, with every failure a RenderFailure
    (exitBadInput) that names what (e.g. "MIDI file", "state") and the file: missing, a
    directory, not of the kind allowed, larger than maximumBytes, unreadable. The kind
    and size are checked before a byte is read; a pipe is read until maximumBytes. */
juce::MemoryBlock readWholeFile (const std::filesystem::path& file, const juce::String& what, juce::int64 maximumBytes,
                                 FileKind kind);

/** A byte count for people: "812 bytes", "4.2 kB", "37.5 MB", "2.61 TB". */
juce::String sizeText (double bytes);
