#pragma once

#include "PlayPlan.h"
#include "RenderOptions.h"

#include <filesystem>
#include <optional>

/** Where a render's files go. A name the file system would refuse as too long is
    shortened (never inside a UTF-8 character), so that a name the user gave never makes
    the render fail. midiFile is the song's file; none for the demo phrase. */

/** --output-dir, or the current directory. */
std::filesystem::path outputDirectory (const RenderOptions& options);

/** Makes --output-dir when it is missing. Throws RenderFailure (exitBadInput) when it
    is not a directory or cannot be made. */
void prepareOutputDirectory (const RenderOptions& options);

/** The file of a song rendered whole: -o, or NAME.wav (NAME.flac) in the output
    directory, NAME the MIDI file's name without its extension (gloam2-demo for the demo
    phrase). */
std::filesystem::path songFile (const RenderOptions& options, const std::optional<std::filesystem::path>& midiFile);

/** The file of one stem: NAME-TRACKNUMBER-TRACKNAME.wav (.flac) in the output directory, with
    the characters that do not belong in a file name replaced; the number has at least
    two digits, so that stems sort in order. Where the whole would be too long for the
    directory, the track's name is shortened first, then the song's: the number stays,
    so that stems stay apart. */
std::filesystem::path stemFile (const RenderOptions& options, const std::optional<std::filesystem::path>& midiFile,
                                const PlayPlan::Part& part);
