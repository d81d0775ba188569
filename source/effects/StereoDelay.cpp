#include "effects/StereoDelay.h"

#include "processor/Parameters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

void StereoDelay::prepare (const juce::dsp::ProcessSpec& spec)
{
    delayLine.prepare (spec);
    delayLine.setMaximumDelayInSamples ((int) (spec.sampleRate * maximumDelaySeconds));
    sampleRate = spec.sampleRate;
    preparedChannels = spec.numChannels;
    maximumBlockSize = juce::jmax ((size_t) 1, (size_t) spec.maximumBlockSize);
    writtenSamples.assign (maximumBlockSize * juce::jmax ((size_t) 1, (size_t) spec.numChannels), 0.0f);
}

void StereoDelay::reset()
{
    delayLine.reset();
}

void StereoDelay::parameterChanged (const juce::String& parameterID, float newValue)
{
    namespace ID = ParameterIDs;

    if (parameterID == ID::delayTime)
        targetTimeMs.store (newValue);
    else if (parameterID == ID::delayMix)
        mix.store (newValue);
    else if (parameterID == ID::delayFeedback)
        feedback.store (newValue);
    else
        return;

    revision.fetch_add (1, std::memory_order_release);
}

void StereoDelay::startBlock (int numSamples, bool jump) noexcept
{
    mixRamp.startBlock (mix.load(), numSamples, jump);
    blockPosition = 0;
}

void StereoDelay::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    const auto& block = context.getOutputBlock();
    const auto position = blockPosition;
    blockPosition += (int) block.getNumSamples();

    if (! mixRamp.covers (position))
        mixRamp.jumpTo (mix.load());

    // Once per block, before the first sample, whatever pieces the block is cut into.
    if (std::abs (smoothedTimeMs - (double) targetTimeMs.load()) < snapWindowMs)
        smoothedTimeMs = (double) targetTimeMs.load();

    if (! writtenPeakWanted || writtenSamples.empty())
    {
        processEchoes<false> (block, position);
        writtenPeak = std::numeric_limits<float>::infinity();
        return;
    }

    // The written samples are kept aside in the loop (a store is all it can spare: a
    // running maximum there would have to live across the delay line's calls), and their
    // peak is found after it in one vectorised pass, piece by piece of the prepared size.
    float peak = 0.0f;

    for (size_t start = 0; start < block.getNumSamples(); start += maximumBlockSize)
    {
        const auto piece = block.getSubBlock (start, juce::jmin (maximumBlockSize, block.getNumSamples() - start));
        processEchoes<true> (piece, position + (int) start);

        for (size_t c = 0; c < juce::jmin (piece.getNumChannels(), (size_t) preparedChannels); ++c)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (writtenSamples.data() + c * maximumBlockSize,
                                                                          (int) piece.getNumSamples());
            peak = std::max ({ peak, -range.getStart(), range.getEnd() });
        }
    }

    writtenPeak = peak;
}

template <bool keepWritten>
void StereoDelay::processEchoes (const juce::dsp::AudioBlock<float>& block, int position) noexcept
{
    const auto numSamples = block.getNumSamples();
    // The line holds only the channels it was prepared for; others pass dry.
    const auto numChannels = juce::jmin (block.getNumChannels(), (size_t) preparedChannels);
    const auto samplesPerMs = sampleRate / 1000.0;
    auto* written = writtenSamples.data();

    // The mix of sample i: its target, or while it moves the line's value there.
    const auto mixMoves = mixRamp.isMoving();
    const auto steadyMix = mixRamp.getTarget();
    const auto mixAt = [&] (size_t i) { return mixMoves ? mixRamp.valueAt (position + (int) i) : steadyMix; };

    const auto delayFor = [&] (size_t c)
    {
        return (float) (smoothedTimeMs * 0.01 * (double) c + samplesPerMs * smoothedTimeMs);
    };

    const auto echo = [&] (size_t i, size_t c, float delaySamples, float feedbackGain, float mixGain)
    {
        auto* samples = block.getChannelPointer (c);
        const auto y = delayLine.popSample ((int) c, delaySamples);
        const auto x = samples[i];
        const auto w = x + y * feedbackGain;
        delayLine.pushSample ((int) c, w);
        samples[i] = x + y * mixGain;

        if constexpr (keepWritten)
            written[c * maximumBlockSize + i] = w;
    };

    size_t i = 0;

    // While the time sits on its target the glide adds exactly 0 at every sample, so the
    // delays are those of the block start; a new target, even mid-block, leaves this loop
    // for the gliding one at that sample.
    if (numChannels <= maximumSettledChannels)
    {
        std::array<float, maximumSettledChannels> settledDelays {};

        for (size_t c = 0; c < numChannels; ++c)
            settledDelays[c] = delayFor (c);

        for (; i < numSamples; ++i)
        {
            if ((double) targetTimeMs.load (std::memory_order_relaxed) != smoothedTimeMs)
                break;

            const auto feedbackGain = feedback.load (std::memory_order_relaxed);
            const auto mixGain = mixAt (i);

            for (size_t c = 0; c < numChannels; ++c)
                echo (i, c, settledDelays[c], feedbackGain, mixGain);
        }
    }

    for (; i < numSamples; ++i)
    {
        const auto target = (double) targetTimeMs.load (std::memory_order_relaxed);
        smoothedTimeMs += (target - smoothedTimeMs) * glideCoefficient;

        const auto feedbackGain = feedback.load (std::memory_order_relaxed);
        const auto mixGain = mixAt (i);

        for (size_t c = 0; c < numChannels; ++c)
            echo (i, c, delayFor (c), feedbackGain, mixGain);
    }
}
