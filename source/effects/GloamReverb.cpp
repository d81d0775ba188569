/*
 * Applies one reported value to the reverb: parameterChanged leaves it in an atomic with a flag,
 * and process picks it up at a block start before running the base class.
 */
#include "effects/GloamReverb.h"

#include "processor/Parameters.h"

GloamReverb::GloamReverb()
{
    setSpace (0.2f);
}

juce::Reverb::Parameters GloamReverb::parametersForSpace (float s) noexcept
{
    const auto scaled = 0.8f * s;

    // For s = 0.2: room size 0.36, damping 0.66, wet 0.16, dry 0.84.
    juce::Reverb::Parameters settings;
    settings.roomSize = scaled + 0.2f;
    settings.damping = 0.8f - 0.7f * s;
    settings.wetLevel = scaled;
    settings.dryLevel = 1.0f - scaled;
    settings.width = 1.0f;
    settings.freezeMode = 0.0f;
    return settings;
}

void GloamReverb::setSpace (float s)
{
    processor.setParameters (parametersForSpace (s));
}

void GloamReverb::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    if (spaceChanged.exchange (false, std::memory_order_acquire))
        setSpace (reportedSpace.load());

    ProcessorWrapper::process (context);
}

void GloamReverb::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID != ParameterIDs::space)
        return;

    // Stored before the flag's release, so process sees this value or a newer one.
    reportedSpace.store (newValue);
    spaceChanged.store (true, std::memory_order_release);
    revision.fetch_add (1, std::memory_order_release);
}
