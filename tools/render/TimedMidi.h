#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The MIDI one processor plays: channel messages with times in seconds from the start
    of the render, in the order they are to be played. Each takes 16 bytes (the
    framework's sequence takes about 70, in an allocation of its own). */
struct TimedMidi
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
