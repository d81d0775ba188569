#include "effects/PhaserLfoAdvance.h"

#include <utility>

namespace
{
    using FrameworkPhaser = juce::dsp::Phaser<float>;
    using Lfo = juce::dsp::Oscillator<float>;

    /* Access to a private member through a member pointer named in an explicit
       instantiation, where access checking does not apply ([temp.spec]). Each tag's
       friend get returns the pointer. */
    template <typename Tag, typename Tag::type memberPointer>
    struct MemberAccess
    {
        friend typename Tag::type get (Tag) { return memberPointer; }
    };

#define GLOAM_PRIVATE_MEMBER(TagName, Class, MemberType, member)                                   \
    struct TagName                                                                                 \
    {                                                                                              \
        using type = MemberType Class::*;                                                          \
        friend type get (TagName);                                                                 \
    };                                                                                             \
    template struct MemberAccess<TagName, &Class::member>;

    GLOAM_PRIVATE_MEMBER (PhaserOscillator, FrameworkPhaser, Lfo, osc)
    GLOAM_PRIVATE_MEMBER (PhaserFilters, FrameworkPhaser, juce::OwnedArray<juce::dsp::FirstOrderTPTFilter<float>>, filters)
    GLOAM_PRIVATE_MEMBER (PhaserDepthSmoother, FrameworkPhaser, juce::SmoothedValue<float>, oscVolume)
    GLOAM_PRIVATE_MEMBER (PhaserCentre, FrameworkPhaser, float, normCentreFrequency)
    GLOAM_PRIVATE_MEMBER (PhaserSampleRate, FrameworkPhaser, double, sampleRate)
    GLOAM_PRIVATE_MEMBER (PhaserCounter, FrameworkPhaser, int, updateCounter)
    GLOAM_PRIVATE_MEMBER (PhaserMixer, FrameworkPhaser, juce::dsp::DryWetMixer<float>, dryWet)
    GLOAM_PRIVATE_MEMBER (LfoPhase, Lfo, juce::dsp::Phase<float>, phase)
    GLOAM_PRIVATE_MEMBER (LfoFrequency, Lfo, juce::SmoothedValue<float>, frequency)
    GLOAM_PRIVATE_MEMBER (LfoSampleRate, Lfo, float, sampleRate)
    GLOAM_PRIVATE_MEMBER (LfoWaveform, Lfo, std::function<float (float)>, generator)
    GLOAM_PRIVATE_MEMBER (MixerDry, juce::dsp::DryWetMixer<float>, juce::SmoothedValue<float>, dryVolume)
    GLOAM_PRIVATE_MEMBER (MixerWet, juce::dsp::DryWetMixer<float>, juce::SmoothedValue<float>, wetVolume)

#undef GLOAM_PRIVATE_MEMBER

    // The phaser steps its LFO on every fourth sample (its maxUpdateCounter).
    constexpr int samplesPerLfoStep = 4;
}

bool PhaserLfoAdvance::isSettled (FrameworkPhaser& phaser) noexcept
{
    auto& lfo = phaser.*get (PhaserOscillator());
    auto& mixer = phaser.*get (PhaserMixer());

    return ! (lfo.*get (LfoFrequency())).isSmoothing()
        && ! (phaser.*get (PhaserDepthSmoother())).isSmoothing()
        && ! (mixer.*get (MixerDry())).isSmoothing()
        && ! (mixer.*get (MixerWet())).isSmoothing();
}

void PhaserLfoAdvance::advance (FrameworkPhaser& phaser, size_t numSamples) noexcept
{
    auto& counter = phaser.*get (PhaserCounter());
    auto& lfo = phaser.*get (PhaserOscillator());

    // The LFO steps at the samples where the counter is 0, as in the phaser's block loop.
    const auto firstStep = (size_t) ((samplesPerLfoStep - counter) % samplesPerLfoStep);
    const auto steps = numSamples > firstStep ? (numSamples - firstStep + samplesPerLfoStep - 1) / samplesPerLfoStep : 0;
    counter = (int) (((size_t) counter + numSamples) % samplesPerLfoStep);

    if (steps == 0)
        return;

    // The oscillator's own increment for a frequency at rest: computed once per block
    // from the same float operands, then added step by step.
    auto& phase = lfo.*get (LfoPhase());
    const auto baseIncrement = juce::MathConstants<float>::twoPi / (lfo.*get (LfoSampleRate()));
    const auto increment = baseIncrement * (lfo.*get (LfoFrequency())).getNextValue();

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
    auto& lfo = phaser.*get (PhaserOscillator());
    const auto waveform = (lfo.*get (LfoWaveform())) (phaseAtLastStep - juce::MathConstants<float>::pi);
    const auto depth = (phaser.*get (PhaserDepthSmoother())).getTargetValue();
    const auto scaled = waveform * depth;
    const auto position = juce::jlimit (0.0f, 1.0f, scaled + phaser.*get (PhaserCentre()));
    const auto top = static_cast<float> (juce::jmin (20000.0, 0.49 * (phaser.*get (PhaserSampleRate()))));

    (phaser.*get (PhaserFilters()))[0]->setCutoffFrequency (juce::mapToLog10 (position, 20.0f, top));
}

float PhaserLfoAdvance::lfoPhase (FrameworkPhaser& phaser) noexcept
{
    return ((phaser.*get (PhaserOscillator())).*get (LfoPhase())).phase;
}

int PhaserLfoAdvance::stepCounter (FrameworkPhaser& phaser) noexcept
{
    return phaser.*get (PhaserCounter());
}
