#pragma once

#include "RenderOptions.h"

#include <filesystem>
#include <vector>

/** The MIDI files that the paths on the command line name: files as given, and the MIDI
    files of each directory (*.mid, *.midi, *.kar, *.smf, in order of their names).
    Throws RenderFailure (exitBadInput) for a directory that cannot be read or holds none. */
std::vector<std::filesystem::path> midiFilesOf (const std::vector<std::filesystem::path>& midiPaths);

/** A MIDI file of the command line: where it is, and its path as typed (a directory's
    files as the directory as typed, a '/' and their names), which --shard sorts and
    --report shows, so that both are the same on every machine given the same command. */
struct MidiInput
{
    std::filesystem::path path, given;
};

/** The MIDI files of the command line, as midiFilesOf finds them, with their names as typed. */
std::vector<MidiInput> midiInputsOf (const RenderOptions& options);

/** The files (their indices) of share K of N (--shard K/N) of files: every file, sorted by its path as
    typed in byte order, file i of them (from 0) in share i mod N + 1. Dealt out in turn
    rather than cut into runs, so that the shares are as even as the files can make them:
    each holds the same number of files but for one, and a directory of long songs is
    spread over all of them. The same on every machine, given the same command line. */
std::vector<size_t> shareOf (const std::vector<MidiInput>& files, const RenderOptions::Share& share);

/** True when the command line makes a batch: several paths, a directory, or --shard. */
bool isBatch (const RenderOptions& options);
