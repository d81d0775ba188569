#pragma once

#include "BatchRunner.h"
#include "RenderOptions.h"

#include <vector>

/** Refuses a batch, before anything renders, in which two outputs would be one file or
    an output would be one of the files the batch reads. Every output counts, stems
    included: each song is planned here as its process will plan it, to learn the tracks
    that name its stems (one that cannot be read or planned fails in its own process,
    with the reason). Outputs are compared where the file system takes them (links and
    ".." resolved), and by their names folded as a file system that ignores case folds
    them (see caseFoldedName), so that a batch written to vfat, exFAT or a casefolded
    ext4 loses no file either. Throws RenderFailure (exitBadInput) naming the files.

    Returns what each file writes: its file, or with --stems its stems (none when its
    stems could not be planned: its process fails with the reason). */
std::vector<BatchFileOutputs> checkBatchOutputs (const RenderOptions& options, const std::vector<BatchFile>& files);
