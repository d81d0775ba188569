#pragma once

#include "MidiSong.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The MIDI one processor plays: channel events with timestamps in seconds from the
    start of the render, in the order they are to be played. */
struct RenderInput
{
    juce::MidiMessageSequence events;
    int numNotes = 0;
    double lastEventSeconds = 0.0;   // usually the last note-off
    juce::String description;        // for the summary: the file's name, or "demo phrase"
};

/** A short phrase that shows the synth: four bars of chords with a bass note and a
    melody line above them, at 100 beats per minute (9.6 s), as a one-track song on
    channel 1 named "demo phrase". */
MidiSong demoSong();
