#pragma once

#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

/** Where one WAV or FLAC file goes, and how it gets there without harming what the path
    was.

    - A regular file (new, or replacing one) is written under a temporary name beside
      its final place and renamed onto it when complete, keeping the mode of the file it
      replaces; a failure or an interruption removes the temporary file. The temporary
      name is the file's name, shortened when needed, and ".partial-XXXXXX": any name
      the file system takes works.
    - The path is resolved as the file system resolves it (see resolveOutputPath): a
      symbolic link is followed to the file it names (even one that does not exist
      yet), and that file is replaced; the link stays a link.
    - A named pipe or a device is written straight through. Its WAV header cannot be
      rewritten once the audio has passed, so the final header (which depends only on
      the number of frames, known before rendering) is worked out first by the
      framework's own writer and sent in place of the provisional one.
    - An output that is one of the files the render reads (the same file, by any name)
      is refused.
    - "-" is standard output (see claimStandardOutput), written as a pipe is.
    - FLAC needs a file: the framework's writer writes the header last, seeking back.

    The writer that open() returns must be destroyed before commit(). */
class OutputFile
{
public:
    /** Makes standard output the stream that "-" writes, and sends whatever else would be
        written to it (by this program or by a library) to standard error from now on, so
        that standard output holds the WAV file alone. Throws RenderFailure (exitBadInput)
        when standard output is a terminal or is closed. */
    static void claimStandardOutput();

    /** Works out where requested leads. Throws RenderFailure (exitBadInput) when it is a
        directory, lies in a directory that does not exist, is neither a file nor a pipe
        nor a device, or is the same file as one of filesRead (the render's MIDI file and
        state; an empty path stands for none). */
    OutputFile (const std::filesystem::path& requested, const std::vector<std::filesystem::path>& filesRead);
    ~OutputFile();

    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    /** The path as the user gave it. */
    const std::filesystem::path& path() const { return requested; }

    /** Where the file goes: the end of its links, in its directory's canonical path. */
    const std::filesystem::path& destination() const { return target; }

    /** True for a pipe or a device, written straight through. */
    bool isStream() const { return stream; }

    /** Bytes free for an unprivileged writer on the file system the file goes to;
        nothing for a pipe or a device. */
    std::optional<juce::int64> freeBytes() const;

    /** Where a render can hold its samples until it is written (see SampleSpool): beside
        the file, or the temporary directory for a stream. */
    std::filesystem::path spoolDirectory() const;

    /** Opens the file for a stereo WAV or FLAC file of exactly numFrames frames. Throws
        RenderFailure (exitBadInput) when it cannot be created or opened, or for FLAC
        into a stream. */
    std::unique_ptr<juce::AudioFormatWriter> open (FileFormat format, double sampleRate, int bitsPerSample,
                                                   juce::int64 numFrames);

    /** After the writer is gone: throws RenderFailure (exitBadInput, with the system's
        reason, e.g. "No space left on device" or "File too large") when any write or the
        closing failed. */
    void checkWrites() const;

    /** checkWrites(), then puts the file in place. */
    void commit();

    /** What a failed write reports, shared with the stream the writer owns. */
    struct WriteStatus
    {
        int error = 0;             // errno of the first failure
        juce::String detail;       // when the failure is not the system's
    };

private:
    std::filesystem::path requested, target, temporary;
    bool stream = false, replacesFile = false, committed = false;
    mode_t replacedMode = 0;
    int interruptionSlot = -1;
    WriteStatus status;
};

/** Where a file written to requested ends up, resolved as the kernel resolves paths
    (never by text): a chain of symbolic links followed to its end, each link's target
    taken from the directory the link is in, even when the last names nothing yet; and
    the directory there made canonical, so that "link/../x.wav" is the x.wav beside the
    link's target, not beside the link. Throws RenderFailure (exitBadInput) when the
    links go round in a loop or that directory does not exist. */
std::filesystem::path resolveOutputPath (const std::filesystem::path& requested);

/** Removes what renders killed outright (SIGKILL, a machine that stopped) left of the file
    requested: its temporary files (NAME.wav.partial-XXXXXX) that no render holds. A
    render holds a lock on its temporary file while it writes it, which the kernel lets go
    however the render ends; one written to within the last minute is kept whatever. */
void removeAbandonedPartials (const std::filesystem::path& requested);

/** Bytes of a stereo WAV file of numFrames frames: the audio and the framework's header;
    for FLAC, what its frames take at most (audio that does not compress is stored as it
    is, with the headers of its frames). */
juce::int64 estimatedFileBytes (FileFormat format, juce::int64 numFrames, int bitsPerSample);
