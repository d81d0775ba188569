#pragma once

#include "RenderOptions.h"

#include <filesystem>
#include <vector>

/** The MIDI files that the paths on the command line name: files as given, and the MIDI
    files of each directory (*.mid, *.midi, *.kar, *.smf, in order of their names).
    Throws RenderFailure (exitBadInput) for a directory that cannot be read or holds none. */
std::vector<std::filesystem::path> midiFilesOf (const std::vector<std::filesystem::path>& midiPaths);

/** True when the command line makes a batch: several paths, or a directory. */
bool isBatch (const RenderOptions& options);
