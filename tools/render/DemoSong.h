#pragma once

#include "MidiSong.h"

/** A short phrase that shows the synth: four bars of chords with a bass note and a
    melody line above them, at 100 beats per minute (9.6 s), as a one-track song on
    channel 1 named "demo phrase". */
MidiSong demoSong();
