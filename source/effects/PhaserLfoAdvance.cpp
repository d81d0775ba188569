#include "effects/PhaserLfoAdvance.h"

#include <utility>

using Insides = PhaserInsides;

bool PhaserLfoAdvance::isSettled (FrameworkPhaser& phaser) noexcept
{
    return ! Insides::lfoFrequency (Insides::lfo (phaser)).isSmoothing()
        && ! Insides::lfoDepth (phaser).isSmoothing()
        && ! Insides::dryGain (phaser).isSmoothing()
        && ! Insides::wetGain (phaser).isSmoothing();
}

void PhaserLfoAdvance::advance (FrameworkPhaser& phaser, size_t numSamples) noexcept
{
    constexpr auto stepLength = (size_t) Insides::samplesPerLfoStep;
    auto& counter = Insides::stepCounter (phaser);
    auto& lfo = Insides::lfo (phaser);

    // The LFO steps at the samples where the counter is 0, as in the phaser's block loop.
    const auto firstStep = (stepLength - (size_t) counter) % stepLength;
    const auto steps = numSamples > firstStep ? (numSamples - firstStep + stepLength - 1) / stepLength : 0;
    counter = (int) (((size_t) counter + numSamples) % stepLength);

    if (steps == 0)
        return;

    // The oscillator's own increment for a frequency at rest: computed once per block
    // from the same float operands, then added step by step.
    auto& phase = Insides::lfoPhase (lfo);
    const auto baseIncrement = juce::MathConstants<float>::twoPi / Insides::lfoSampleRate (lfo);
    const auto increment = baseIncrement * Insides::lfoFrequency (lfo).getNextValue();

    for (size_t i = 0; i < steps; ++i)
        phaseAtLastStep = phase.advance (increment);

    movedSinceFinish = true;
}

void PhaserLfoAdvance::finish (FrameworkPhaser& phaser) noexcept
{
    if (! std::exchange (movedSinceFinish, false))
        return;

    // The cutoff of the last LFO step, computed as the phaser computes it: waveform,
    // depth, centre, clamp, then the logarithmic map onto 20 Hz to 20 kHz (or 0.49 fs).
    auto& lfo = Insides::lfo (phaser);
    const auto waveform = Insides::lfoWaveform (lfo) (phaseAtLastStep - juce::MathConstants<float>::pi);
    const auto depth = Insides::lfoDepth (phaser).getTargetValue();
    const auto scaled = waveform * depth;
    const auto position = juce::jlimit (0.0f, 1.0f, scaled + Insides::normalisedCentre (phaser));
    const auto top = static_cast<float> (juce::jmin (Insides::highestCutoffHz, 0.49 * Insides::sampleRate (phaser)));

    Insides::stage (phaser, 0).setCutoffFrequency (juce::mapToLog10 (position, (float) Insides::lowestCutoffHz, top));
}
