#pragma once

#include "RenderOptions.h"

/** What the information options print on standard output. */

/** --list-presets: each factory preset's number and name. */
void printPresets();

/** --list-parameters: each parameter's ID, name, range and default, in its own units. */
void printParameters();

/** --list-tracks: the track listing of each MIDI file the command line names (see
    trackListing). A file that cannot be read is reported on standard error and the
    others are listed; returns the highest exit code. */
int printTrackListings (const RenderOptions& options);
