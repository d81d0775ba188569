#pragma once

#include "RenderOptions.h"

#include <filesystem>
#include <optional>

/** Renders one song, a MIDI file (none: the demo phrase), into its file or, with --stems,
    its files, and puts them in place; returns exitSuccess. In steps: the plan and what
    it leaves out; a processor for each part; the length, within --max-duration; the
    outputs, checked for room on their file systems; the rendering into them; the
    statistics and the summary; the files put in place.

    A batch's process (reportsToBatch) reports to the batch (BatchItemReport) rather than
    to the user, and leaves the output directory to the batch. Every failure is a
    RenderFailure, and leaves no file. */
int renderSong (const RenderOptions& options, const std::optional<std::filesystem::path>& midiFile, bool reportsToBatch);
