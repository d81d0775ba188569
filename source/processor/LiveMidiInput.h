#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A MIDI input of the program's own that the processor merges into every block beside
    the host's MIDI, such as the Standalone app's JACK MIDI port (the framework's
    Standalone hands the processor only its ALSA MIDI inputs). */
class LiveMidiInput
{
public:
    virtual ~LiveMidiInput() = default;

    /** Audio thread, at the start of each block of numSamples samples: returns the MIDI to
        play, hostMidi itself when the input has nothing for this block, otherwise a
        buffer of the input's own holding hostMidi's events and the input's. Never
        allocates, locks or waits. */
    virtual const juce::MidiBuffer& merge (const juce::MidiBuffer& hostMidi, int numSamples) noexcept = 0;
};
