#include "effects/StereoDelay.h"

#include "processor/Parameters.h"

#include <algorithm>
#include <cmath>

void StereoDelay::prepare (const juce::dsp::ProcessSpec& spec)
{
    delayLine.prepare (spec);
    delayLine.setMaximumDelayInSamples ((int) (spec.sampleRate * maximumDelaySeconds));
    sampleRate = spec.sampleRate;
    preparedChannels = spec.numChannels;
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

void StereoDelay::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    auto& block = context.getOutputBlock();
    const auto numSamples = block.getNumSamples();
    // The line holds only the channels it was prepared for; others pass dry.
    const auto numChannels = juce::jmin (block.getNumChannels(), (size_t) preparedChannels);
    const auto samplesPerMs = sampleRate / 1000.0;
    float peak = 0.0f;

    if (std::abs (smoothedTimeMs - (double) targetTimeMs.load()) < snapWindowMs)
        smoothedTimeMs = (double) targetTimeMs.load();

    for (size_t i = 0; i < numSamples; ++i)
    {
        const auto target = (double) targetTimeMs.load (std::memory_order_relaxed);
        smoothedTimeMs += (target - smoothedTimeMs) * glideCoefficient;

        const auto feedbackGain = feedback.load (std::memory_order_relaxed);
        const auto mixGain = mix.load (std::memory_order_relaxed);

        for (size_t c = 0; c < numChannels; ++c)
        {
            const auto delaySamples = (float) (smoothedTimeMs * 0.01 * (double) c + samplesPerMs * smoothedTimeMs);
            auto* samples = block.getChannelPointer (c);

            const auto y = delayLine.popSample ((int) c, delaySamples);
            const auto x = samples[i];
            const auto written = x + y * feedbackGain;
            delayLine.pushSample ((int) c, written);
            peak = std::max (peak, std::abs (written));
            samples[i] = x + y * mixGain;
        }
    }

    writtenPeak = peak;
}
