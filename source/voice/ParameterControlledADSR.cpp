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
    if (numSamples <= 0)
        return;

    // The first level comes from getNextSample, which also brings the envelope's own
    // level up to date in its sustain stage (after an attack with no decay it still
    // holds the peak, and a release would start from there). The rest go through the
    // framework's block path, which scales a buffer of ones by the envelope and skips
    // the per-sample stepping while idle or sustaining; 1 x level is the level.
    levels[0] = getNextSample();

    if (numSamples == 1)
        return;

    std::fill (levels + 1, levels + numSamples, 1.0f);
    float* channels[] { levels + 1 };
    juce::AudioBuffer<float> view (channels, 1, numSamples - 1);
    applyEnvelopeToBuffer (view, 0, numSamples - 1);
}
