#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** A juce::ADSR that follows the four parameters "<prefix>.Attack", ".Decay",
    ".Sustain" and ".Release" of the parameter store.

    Values reported by the store may arrive on any thread. They are kept in atomics;
    the audio thread takes them over at the next note start (noteOn), or, while the
    envelope is idle, before its next use (applyPendingWhileIdle). A value reported
    while a note plays therefore changes nothing audible until the next note. */
class ParameterControlledADSR : public juce::ADSR,
                                public juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit ParameterControlledADSR (juce::String prefix);

    /** Registers for the four IDs of this envelope's prefix. */
    void listenTo (juce::AudioProcessorValueTreeState& store);

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** Audio thread: applies the latest values, then starts the attack. */
    void noteOn() noexcept;

    /** Audio thread: the next numSamples levels, exactly as numSamples calls of
        getNextSample would give them and leaving the same state behind. */
    void getNextLevels (float* levels, int numSamples) noexcept;

    /** Audio thread: applies values reported while the envelope was idle. */
    void applyPendingWhileIdle() noexcept;

    /** The latest values reported by the store (initially the framework envelope's defaults). */
    juce::ADSR::Parameters getLatestParameters() const noexcept;

private:
    const juce::String parameterPrefix;
    std::atomic<float> latestAttack, latestDecay, latestSustain, latestRelease;
    std::atomic<bool> pendingWhileIdle { false };
};
