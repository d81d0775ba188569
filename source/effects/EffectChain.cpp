#include "effects/EffectChain.h"

#include <cmath>

namespace
{
    /** Largest magnitude in the block, or infinity when a sample is not a number. */
    float peakOf (const juce::dsp::AudioBlock<float>& block) noexcept
    {
        float peak = 0.0f;

        for (size_t c = 0; c < block.getNumChannels(); ++c)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (block.getChannelPointer (c),
                                                                          (int) block.getNumSamples());
            peak = std::max ({ peak, -range.getStart(), range.getEnd() });

            if (std::isnan (range.getStart()) || std::isnan (range.getEnd()))
                return std::numeric_limits<float>::infinity();
        }

        return peak;
    }
}

EffectChain::EffectChain (Phaser& phaserToUse, GloamReverb& reverbToUse, StereoDelay& delayToUse) noexcept
    : phaser (phaserToUse), reverb (reverbToUse), delay (delayToUse)
{
}

void EffectChain::prepare (const juce::dsp::ProcessSpec&) noexcept
{
    lfoAdvance.reset();
    quietSamples = 0;
    lastOutputQuiet = false;
    seenRevisions = currentRevisions();
    asleep = false;
    asleepFlag.store (false, std::memory_order_relaxed);
}

void EffectChain::startBlock (int numSamples, bool jump) noexcept
{
    phaser.startBlock (numSamples, jump);
    reverb.startBlock (numSamples, jump);
    delay.startBlock (numSamples, jump);
}

juce::int64 EffectChain::memoryLengthSamples() const noexcept
{
    // The phaser's memory empties into the reverb, so the two decays add up.
    const auto effectSamples = phaser.decaySamples (memoryDecayRatio) + reverb.decaySamples (memoryDecayRatio);
    const auto longest = std::max (effectSamples, (double) delay.getLineLength());
    return (juce::int64) std::ceil (longest);
}

EffectChain::Revisions EffectChain::currentRevisions() const noexcept
{
    return { phaser.settingsRevision(), reverb.settingsRevision(), delay.settingsRevision() };
}

void EffectChain::runEffects (const juce::dsp::AudioBlock<float>& block, bool mayRest) noexcept
{
    // Only a block that can extend the quiet count needs to know what was written into
    // the delay line: one without sound from the voices, after a block whose output was
    // already under the floor. Elsewhere the count restarts anyway, and the delay is
    // spared the measure.
    delay.setWrittenPeakWanted (mayRest && lastOutputQuiet);
    auto wholeBlock = block;
    phaser.process (juce::dsp::ProcessContextReplacing<float> (wholeBlock));
    reverb.process (juce::dsp::ProcessContextReplacing<float> (wholeBlock));
    delay.process (juce::dsp::ProcessContextReplacing<float> (wholeBlock));
}

void EffectChain::process (const juce::dsp::AudioBlock<float>& block, bool anyVoiceActive, float outputGain) noexcept
{
    const auto revisions = currentRevisions();
    const auto settingsChanged = revisions != seenRevisions;
    seenRevisions = revisions;

    // Exact silence from the voices: a note that started and ended inside the block
    // leaves no voice active but its samples in the block.
    const auto inputSilent = ! anyVoiceActive && peakOf (block) == 0.0f;

    // A mix that moves across the block is a change until the block is over.
    const auto mixesMove = phaser.isMixMoving() || reverb.isSpaceMoving() || delay.isMixMoving();
    const auto mayRest = inputSilent && ! settingsChanged && ! mixesMove && sleepEnabled.load (std::memory_order_relaxed);

    if (asleep)
    {
        if (mayRest)
        {
            lfoAdvance.advance (phaser.processor, block.getNumSamples());
            return;
        }

        wake();
    }

    runEffects (block, mayRest);

    lastOutputQuiet = inputSilent && peakOf (block) * std::abs (outputGain) < floorLevel;

    const auto quiet = mayRest
                    && lastOutputQuiet
                    && delay.getLastWrittenPeak() < floorLevel
                    && delay.isGlideSettled()
                    && PhaserLfoAdvance::isSettled (phaser.processor);

    quietSamples = quiet ? quietSamples + (juce::int64) block.getNumSamples() : 0;

    if (quiet && quietSamples >= memoryLengthSamples())
        fallAsleep();
}

void EffectChain::fallAsleep() noexcept
{
    // What the next note hears: the reverb starts from cleared combs rather than from
    // its rounding pattern, so that a render with sleep stays within the floor of one
    // without. The delay line keeps its contents, all below the floor: clearing 2.1 s
    // of line would cost more than the rest of the sleep.
    reverb.reset();
    asleep = true;
    asleepFlag.store (true, std::memory_order_relaxed);
}

void EffectChain::wake() noexcept
{
    lfoAdvance.finish (phaser.processor);
    quietSamples = 0;
    asleep = false;
    asleepFlag.store (false, std::memory_order_relaxed);
}
