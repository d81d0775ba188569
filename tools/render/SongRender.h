#pragma once

#include "CollectionReport.h"
#include "RenderOptions.h"
#include "RenderSession.h"

#include <filesystem>
#include <optional>
#include <vector>

/** What a render wrote, for --report. */
struct RenderedSong
{
    bool skipped = false;                  // --skip-existing found its outputs complete
    std::vector<ReportedOutput> outputs;   // hashed when --report asks for it
    RenderStatistics statistics;           // of the whole (the stems together)
    double renderSeconds = 0.0;
};

/** Renders one song, a MIDI file (none: the demo phrase), into its file or, with --stems,
    its files, and puts them in place; returns exitSuccess. In steps: the plan and what
    it leaves out; a processor for each part; the length, within --max-duration; the
    outputs, checked for room on their file systems; the rendering into them; the
    statistics and the summary; the files put in place.

    With --stems and --jobs above 1, the stems of a MIDI file render in processes of their
    own, --jobs at once (see BatchRunner.h), and write what one process rendering them all
    writes; the summary is the same.

    A batch's process (reportsToBatch) reports to the batch (BatchItemReport) rather than
    to the user, and leaves the output directory to the batch; with --batch-stem it
    renders that stem only. Every failure is a RenderFailure, and leaves no file (of the
    stems in processes, the stem that failed leaves none). When rendered is given it is
    told what was written. */
int renderSong (const RenderOptions& options, const std::optional<std::filesystem::path>& midiFile, bool reportsToBatch,
                RenderedSong* rendered = nullptr);

/** renderSong for the user, and with --report a line for the song in the report, whether
    it renders, is skipped or fails. */
int renderSongWithReport (const RenderOptions& options, const std::optional<std::filesystem::path>& midiFile);
