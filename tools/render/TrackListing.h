#pragma once

#include "MidiSong.h"

/** What --list-tracks prints for a song: a table of its tracks (number, name, the
    channels its messages use, its notes and when its last note ends) and then the
    file's type, resolution, tempo changes, time signatures and length. */
juce::String trackListing (const MidiSong& song);
