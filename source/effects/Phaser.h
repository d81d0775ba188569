#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

/** The first effect: the framework's phaser at a fixed 1000 Hz centre and no
    feedback, with "PhaserDepth", "PhaserRate" and "PhaserMix" (wet proportion =
    mix x 0.5) mapped onto it.

    Reported values are stored atomically and handed to the phaser at the start of
    the next process call on the audio thread: its setters are not safe to call while
    it processes. */
class Phaser : public juce::dsp::ProcessorWrapper<juce::dsp::Phaser<float>>,
               public juce::AudioProcessorValueTreeState::Listener
{
public:
    Phaser();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (const juce::dsp::ProcessContextReplacing<float>& context) override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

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

    std::atomic<float> depth { 0.5f }, rateHz { 0.2f }, wetProportion { 0.15f };
    std::atomic<bool> settingsChanged { false };
    std::atomic<juce::uint32> revision { 0 };
    size_t maximumBlockSize = 0;
    double sampleRate = 44100.0;
};
