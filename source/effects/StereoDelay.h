#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "processor/ParameterRamp.h"

#include <atomic>
#include <limits>
#include <vector>

/** The last effect: a feedback echo on a linearly interpolating delay line, added on
    top of the unchanged dry signal. The delay time glides towards "DelayTime" with a
    one-pole smoother (time constant 10,000 samples) and snaps onto it at a block
    start once within 0.1 ms. Channel c reads an extra 0.01 x c x T samples back.
    "DelayMix" moves across each host block, sample by sample (see ParameterRamp). */
class StereoDelay : public juce::dsp::ProcessorBase,
                    public juce::AudioProcessorValueTreeState::Listener
{
public:
    StereoDelay() = default;

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (const juce::dsp::ProcessContextReplacing<float>& context) override;
    void reset() override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** A host block of numSamples samples starts: "DelayMix" takes its newest value as
        its target (see ParameterRamp). Audio thread. Without it, each process call takes
        the newest value at once. */
    void startBlock (int numSamples, bool jump) noexcept;

    /** True when "DelayMix" moves across the current block. Audio thread. */
    bool isMixMoving() const noexcept { return mixRamp.isMoving(); }

    /** The delay time in use, in ms. Audio thread (or while not processing). */
    double getSmoothedTimeMs() const noexcept { return smoothedTimeMs; }

    /** True when the delay time has reached its target and stays there. Audio thread. */
    bool isGlideSettled() const noexcept { return smoothedTimeMs == (double) targetTimeMs.load (std::memory_order_relaxed); }

    /** The largest magnitude written into the line during the last process call, when
        measured (infinity otherwise). The line holds only what was written during its
        last getLineLength() samples. Audio thread. */
    float getLastWrittenPeak() const noexcept { return writtenPeak; }

    /** Whether the next process calls measure getLastWrittenPeak (off by default). The
        measure costs a few per cent of the delay, so the effect chain asks for it only
        in blocks that could lead to its sleep. Audio thread. */
    void setWrittenPeakWanted (bool wanted) noexcept { writtenPeakWanted = wanted; }

    /** How many samples per channel the line holds (0 before prepare). */
    int getLineLength() const noexcept { return preparedChannels > 0 ? delayLine.getMaximumDelayInSamples() + 1 : 0; }

    /** Counts the reported changes of its settings; any thread. A sleeping effect chain
        wakes when it moves. */
    juce::uint32 settingsRevision() const noexcept { return revision.load (std::memory_order_acquire); }

    static constexpr double maximumDelaySeconds = 2.1;
    static constexpr double snapWindowMs = 0.1;
    static constexpr double glideCoefficient = 0.0001;

private:
    static constexpr size_t maximumSettledChannels = 2;

    /** The block's samples from position samples into the host block. */
    template <bool keepWritten>
    void processEchoes (const juce::dsp::AudioBlock<float>& block, int position) noexcept;

    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delayLine;
    std::atomic<float> feedback { 0.5f };
    std::atomic<float> mix { 0.3f };
    std::atomic<float> targetTimeMs { 375.0f };
    std::atomic<juce::uint32> revision { 0 };

    // Kept in double precision: in single precision the glide's last steps fall below
    // half a float step of the time itself, so it stalls short of the snap window.
    // Audio thread: "DelayMix" across the host block and the position in it.
    ParameterRamp mixRamp { 0.3f };
    int blockPosition = 0;

    double smoothedTimeMs = 0.5;
    double sampleRate = 44100.0;
    juce::uint32 preparedChannels = 0;
    float writtenPeak = std::numeric_limits<float>::infinity();
    size_t maximumBlockSize = 0;
    std::vector<float> writtenSamples;
    bool writtenPeakWanted = false;
};
