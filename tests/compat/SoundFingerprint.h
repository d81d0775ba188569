#pragma once

#include "voice/SuperSawVoice.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <vector>

class GloamAudioProcessor;

/** A compact picture of how a sound renders: the RMS level of every 50 ms window of a
    short seeded render, per channel, in dBFS rounded to 0.01 dB.

    The render is fixed here: 48 kHz, 256-sample blocks, the detune generator seeded,
    and a short phrase (a three-note chord, a softer fourth note, the pitch wheel up and
    back, all notes released at 1 s) followed by half a second of release and echoes.
    Windows quieter than silenceFloorDb hold the floor itself, so that the digits of
    noise in a tail decide nothing. */
namespace SoundFingerprint
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int windowSamples = 2400; // 50 ms
    constexpr int numWindows = 30;      // 1.5 s
    constexpr juce::int64 detuneSeed = 2024;
    constexpr double silenceFloorDb = -120.0;

    /** Levels in hundredths of a dB: [channel][window]. */
    using Levels = std::vector<std::vector<int>>;

    /** Renders the phrase through processor (whose parameters are already set) with the
        given instruction set and returns its levels. */
    Levels measure (GloamAudioProcessor& processor, SuperSawVoice::InstructionSet instructionSet);

    /** The text form: one line per channel, "NAME L|R" and the windows' levels in dB,
        the floor written as "silent". */
    juce::String toText (const juce::String& name, const Levels& levels);

    /** Reads every fingerprint of a file written from toText lines (with # comments). */
    std::map<juce::String, Levels> parse (const juce::String& text);

    /** Names of the windows whose levels differ by more than one step of the last digit
        (0.01 dB), with both figures; empty when the two agree. */
    juce::StringArray differences (const Levels& expected, const Levels& actual);
}
