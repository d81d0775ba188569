#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The MIDI to play: channel events with timestamps in seconds, sorted by time. */
struct RenderInput
{
    juce::MidiMessageSequence events;
    int numNotes = 0;
    double lastEventSeconds = 0.0;   // usually the last note-off
    juce::String description;        // for messages: the file name or "demo phrase"
};

/** Reads a standard MIDI file (type 0 or 1; type 2 plays its patterns at once), follows
    its tempo map and merges its tracks. Throws RenderFailure (exitBadInput) when the
    file is missing, unreadable, not a MIDI file or holds no notes. */
RenderInput readMidiFile (const juce::File& file);

/** A short phrase that shows the synth: four bars of chords with a bass note and a
    melody line above them, at 100 beats per minute (9.6 s). */
RenderInput demoPhrase();
