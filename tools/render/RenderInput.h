#pragma once

#include "MidiSong.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The MIDI one processor plays: channel messages with times in seconds from the start
    of the render, in the order they are to be played. Each takes 16 bytes (the
    framework's sequence takes about 70, in an allocation of its own). */
struct RenderInput
{
    struct Message
    {
        double seconds;
        juce::uint8 bytes[3];
        juce::uint8 size;   // 2 or 3
    };

    std::vector<Message> messages;
    int numNotes = 0;
    double lastEventSeconds = 0.0;   // usually the last note-off
    juce::String description;        // for the summary: the file's name, or "demo phrase"
};

/** A short phrase that shows the synth: four bars of chords with a bass note and a
    melody line above them, at 100 beats per minute (9.6 s), as a one-track song on
    channel 1 named "demo phrase". */
MidiSong demoSong();
