#include "voice/ParameterControlledADSR.h"

#include "processor/Parameters.h"

ParameterControlledADSR::ParameterControlledADSR (juce::String prefix)
    : parameterPrefix (std::move (prefix)),
      latestAttack (getParameters().attack),
      latestDecay (getParameters().decay),
      latestSustain (getParameters().sustain),
      latestRelease (getParameters().release)
{
}

void ParameterControlledADSR::listenTo (juce::AudioProcessorValueTreeState& store)
{
    for (const auto& spec : envelopeParameters (parameterPrefix))
        store.addParameterListener (spec.id, this);
}

void ParameterControlledADSR::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID.endsWith (ParameterIDs::attack))
        latestAttack.store (newValue);
    else if (parameterID.endsWith (ParameterIDs::decay))
        latestDecay.store (newValue);
    else if (parameterID.endsWith (ParameterIDs::sustain))
        latestSustain.store (newValue);
    else if (parameterID.endsWith (ParameterIDs::release))
        latestRelease.store (newValue);
    else
        return;

    pendingWhileIdle.store (true, std::memory_order_release);
}

juce::ADSR::Parameters ParameterControlledADSR::getLatestParameters() const noexcept
{
    return { latestAttack.load(), latestDecay.load(), latestSustain.load(), latestRelease.load() };
}

void ParameterControlledADSR::noteOn() noexcept
{
    pendingWhileIdle.store (false, std::memory_order_relaxed);
    setParameters (getLatestParameters());
    juce::ADSR::noteOn();
}

void ParameterControlledADSR::applyPendingWhileIdle() noexcept
{
    if (! isActive() && pendingWhileIdle.exchange (false, std::memory_order_acquire))
        setParameters (getLatestParameters());
}

void ParameterControlledADSR::getNextLevels (float* levels, int numSamples) noexcept
{
    // The framework's own per-sample step, run on a local copy of the envelope: the
    // output cannot alias it, so the compiler keeps the level and the stage in
    // registers instead of storing and reloading them on every sample.
    juce::ADSR stepper (*this);
    const auto sustain = stepper.getParameters().sustain;
    auto previous = -1.0f;
    int k = 0;

    for (; k < numSamples; ++k)
    {
        if (! stepper.isActive())
            break;

        const auto level = stepper.getNextSample();
        levels[k] = level;

        // Two levels in a row at the sustain level only come from the sustain stage
        // (attack and release move on every sample, decay ends on the sustain level),
        // which holds that level until a note-off or reset, neither of which can
        // happen here: the rest of the call is that level.
        if (level == sustain && previous == sustain)
        {
            std::fill (levels + k + 1, levels + numSamples, sustain);
            k = numSamples;
            break;
        }

        previous = level;
    }

    // An idle envelope gives 0 until its next note-on.
    std::fill (levels + k, levels + numSamples, 0.0f);

    static_cast<juce::ADSR&> (*this) = stepper;
}
