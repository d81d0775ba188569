#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "processor/ParameterRamp.h"

#include <atomic>

/** The first effect: the framework's phaser at a fixed 1000 Hz centre and no
    feedback, with "PhaserDepth", "PhaserRate" and "PhaserMix" (wet proportion =
    mix x 0.5) mapped onto it.

    Reported values are stored atomically and handed to the phaser at the start of
    the next process call on the audio thread: its setters are not safe to call while
    it processes. The mix moves across each host block (see ParameterRamp): the
    phaser's own mixer glides to each value it is given, so it is given the line's
    value at the middle of every stretch of rampStretchSamples. */
class Phaser : public juce::dsp::ProcessorWrapper<juce::dsp::Phaser<float>>,
               public juce::AudioProcessorValueTreeState::Listener
{
public:
    Phaser();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (const juce::dsp::ProcessContextReplacing<float>& context) override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** A host block of numSamples samples starts: the mix takes its newest value as its
        target (see ParameterRamp). Audio thread. Without it, each process call takes
        the newest value at once. */
    void startBlock (int numSamples, bool jump) noexcept;

    /** True when the mix moves across the current block. Audio thread. */
    bool isMixMoving() const noexcept { return mixRamp.isMoving(); }

    /** Counts the reported changes of its settings; any thread. A sleeping effect chain
        wakes when it moves. */
    juce::uint32 settingsRevision() const noexcept { return revision.load (std::memory_order_acquire); }

    /** Centre frequency of the all-pass stages, in Hz; never changed. */
    static constexpr float centreFrequencyHz = 1000.0f;

    /** Samples for whatever the phaser holds to decay by ratio after its input falls
        silent, at the sample rate it was prepared with: its all-pass stages one after
        another, each at the lowest cutoff the LFO can give it, where it rings longest. */
    double decaySamples (double ratio) const noexcept;

private:
    void applyPendingSettings() noexcept;
    void setWetProportion (float wet) noexcept;

    std::atomic<float> depth { 0.5f }, rateHz { 0.2f }, wetProportion { 0.15f };
    std::atomic<bool> settingsChanged { false };
    std::atomic<juce::uint32> revision { 0 };
    // Audio thread: the wet proportion across the host block, the position in it, and
    // the value the phaser was last given.
    ParameterRamp mixRamp { 0.15f };
    int blockPosition = 0;
    float appliedWetProportion = 0.15f;
    size_t maximumBlockSize = 0;
    double sampleRate = 44100.0;
};
