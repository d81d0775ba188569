#include "effects/Phaser.h"

#include "effects/BlockChunking.h"
#include "effects/LoopDecay.h"
#include "effects/PhaserInsides.h"
#include "processor/Parameters.h"

#include <cmath>

Phaser::Phaser()
{
    processor.setCentreFrequency (centreFrequencyHz);
    // These match the atomics' initial values, so the first report of one setting leaves the other
    // two as they were.
    processor.setDepth (0.5f);
    processor.setRate (0.2f);
    processor.setMix (0.15f);
}

void Phaser::prepare (const juce::dsp::ProcessSpec& spec)
{
    maximumBlockSize = juce::jmax ((size_t) 1, (size_t) spec.maximumBlockSize);
    sampleRate = spec.sampleRate;
    ProcessorWrapper::prepare (spec);
}

void Phaser::startBlock (int numSamples, bool jump) noexcept
{
    mixRamp.startBlock (wetProportion.load(), numSamples, jump);
    blockPosition = 0;
}

void Phaser::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    applyPendingSettings();

    const auto numSamples = (int) context.getOutputBlock().getNumSamples();

    if (! mixRamp.covers (blockPosition))
        mixRamp.jumpTo (wetProportion.load());

    if (! mixRamp.isMoving())
    {
        setWetProportion (mixRamp.getTarget());
        processInChunks (context, maximumBlockSize, [this] (const auto& piece) { processor.process (piece); });
    }
    else
    {
        auto& block = context.getOutputBlock();
        const auto stretch = juce::jlimit ((size_t) 1, (size_t) rampStretchSamples, maximumBlockSize);

        for (size_t start = 0; start < (size_t) numSamples; start += stretch)
        {
            auto piece = block.getSubBlock (start, std::min (stretch, (size_t) numSamples - start));
            const auto middle = blockPosition + (int) start + (int) piece.getNumSamples() / 2;
            setWetProportion (mixRamp.valueAt (middle));
            processor.process (juce::dsp::ProcessContextReplacing<float> (piece));
        }
    }

    blockPosition += numSamples;
}

void Phaser::setWetProportion (float wet) noexcept
{
    // The framework's mixer glides to each value it is given, starting afresh: one a
    // rounding away from the last would bend the glide for nothing.
    if (std::abs (wet - appliedWetProportion) <= settingTolerance)
        return;

    processor.setMix (wet);
    appliedWetProportion = wet;
}

double Phaser::decaySamples (double ratio) const noexcept
{
    // A first-order all-pass is a one-sample loop whose gain, at cutoff fc, is its pole
    // (1 - g) / (1 + g) with g = tan (pi fc / fs). The framework's stage count and the
    // bottom of its cutoff map are its own (see PhaserInsides).
    const auto g = std::tan (juce::MathConstants<double>::pi * PhaserInsides::lowestCutoffHz / sampleRate);
    return PhaserInsides::numStages * loopDecaySamples (1.0, (1.0 - g) / (1.0 + g), ratio);
}

void Phaser::parameterChanged (const juce::String& parameterID, float newValue)
{
    namespace ID = ParameterIDs;

    // Mix is stored halved: 0.3 becomes 0.15.
    if (parameterID == ID::phaserDepth)
        depth.store (newValue);
    else if (parameterID == ID::phaserRate)
        rateHz.store (newValue);
    else if (parameterID == ID::phaserMix)
        wetProportion.store (newValue * 0.5f);
    else
        return;

    settingsChanged.store (true, std::memory_order_release);
    revision.fetch_add (1, std::memory_order_release);
}

void Phaser::applyPendingSettings() noexcept
{
    if (! settingsChanged.exchange (false, std::memory_order_acquire))
        return;

    // The mix follows its ramp in process.
    processor.setDepth (depth.load());
    processor.setRate (rateHz.load());
}
