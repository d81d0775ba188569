#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** One parameter as its consumer and the layout see it. */
struct ParameterSpec
{
    juce::String id;
    juce::String name;
    juce::NormalisableRange<float> range;
    float defaultValue = 0.0f;
};

using ParameterSpecList = std::vector<ParameterSpec>;

/** Parameter IDs, created once when the module loads. */
namespace ParameterIDs
{
    extern const juce::String unison, spread, shape, dirt, cutoff, resonance, filterEnv, pitchBendRange;
    extern const juce::String phaserDepth, phaserRate, phaserMix;
    extern const juce::String delayTime, delayMix, delayFeedback;
    extern const juce::String space, master;
    extern const juce::String amplitude, filter;
    extern const juce::String attack, decay, sustain, release;
}

/** Oscillator and voice-filter parameters, in layout order (8 entries). */
ParameterSpecList oscillatorParameters();
/** Phaser depth, rate (Hz) and mix. */
ParameterSpecList phaserParameters();
/** Delay time (ms), mix and feedback. */
ParameterSpecList delayParameters();
/** Reverb "Space". */
ParameterSpecList reverbParameters();
/** Attack, decay, sustain and release under the given prefix: "<prefix>.Attack" and so on. */
ParameterSpecList envelopeParameters (const juce::String& prefix);

/** The six groups and "Master", in the order the host enumerates them. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Caption for a dial, or the key itself when it has no entry. */
juce::String dialCaption (const juce::String& key);
/** Unit suffix for a parameter ID or an envelope stage name, or an empty string. */
juce::String unitSuffix (const juce::String& key);
