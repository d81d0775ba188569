/*
 * Turns one control value into a full set of reverb settings and moves them while audio runs.
 * parameterChanged only stores the newest value; startBlock gives it to the ramp as the target,
 * and the process calls that follow walk along that line from blockPosition. A resting value is
 * applied once for the whole buffer, a moving one stretch by stretch.
 */
#include "effects/GloamReverb.h"

#include "effects/LoopDecay.h"
#include "processor/Parameters.h"

#include <cmath>

GloamReverb::GloamReverb()
{
    // The atomic, the ramp and appliedSpace all start at this same 0.2, and applySpace skips a
    // value equal to appliedSpace, so without this call the reverb would keep its own default
    // settings.
    setSpace (0.2f);
}

juce::Reverb::Parameters GloamReverb::parametersForSpace (float s) noexcept
{
    // Wet and dry sum to 1: s = 0.5 gives wet 0.4, dry 0.6, room size 0.6 and damping 0.45.
    const auto scaled = 0.8f * s;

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
    appliedSpace = s;
}

void GloamReverb::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    ProcessorWrapper::prepare (spec);
}

int GloamReverb::FrameworkLoops::lengthAt (int lengthAt44k, int channel, double rate) noexcept
{
    const auto length = (juce::int64) lengthAt44k + (channel == 1 ? rightChannelExtra : 0);
    // For the longest comb on channel 1 at 48000 Hz: 1617 + 23 = 1640, and 48000 x 1640 / 44100
    // rounds down to 1785.
    return (int) ((juce::int64) (int) rate * length / 44100);
}

double GloamReverb::decaySamples (double ratio) const noexcept
{
    // The right channel's loops are the longer ones.
    const auto comb = (double) FrameworkLoops::lengthAt (FrameworkLoops::longestComb(), 1, sampleRate);
    const auto allPass = (double) FrameworkLoops::lengthAt (FrameworkLoops::longestAllPass(), 1, sampleRate);
    const auto feedback = (double) FrameworkLoops::combFeedback (processor.getParameters().roomSize);

    return loopDecaySamples (comb, feedback, ratio) + loopDecaySamples (allPass, FrameworkLoops::allPassFeedback, ratio);
}

void GloamReverb::startBlock (int numSamples, bool jump) noexcept
{
    spaceRamp.startBlock (reportedSpace.load(), numSamples, jump);
    blockPosition = 0;
}

void GloamReverb::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    const auto numSamples = (int) context.getOutputBlock().getNumSamples();

    if (! spaceRamp.covers (blockPosition))
        spaceRamp.jumpTo (reportedSpace.load());

    if (! spaceRamp.isMoving())
    {
        applySpace (spaceRamp.getTarget());
        ProcessorWrapper::process (context);
    }
    else
    {
        auto& block = context.getOutputBlock();

        for (int start = 0; start < numSamples; start += rampStretchSamples)
        {
            auto piece = block.getSubBlock ((size_t) start, (size_t) std::min (rampStretchSamples, numSamples - start));
            applySpace (spaceRamp.valueAt (blockPosition + start + (int) piece.getNumSamples() / 2));
            ProcessorWrapper::process (juce::dsp::ProcessContextReplacing<float> (piece));
        }
    }

    // Carried over between process calls, so a host block delivered in several parts stays on one
    // line until startBlock sets it back to 0.
    blockPosition += numSamples;
}

void GloamReverb::applySpace (float s)
{
    // The framework glides to each setting it is given, starting its glide afresh: a
    // value a rounding away from the last (the same point of a line, reached from
    // another block's ends) would bend the glide for nothing.
    if (std::abs (s - appliedSpace) > settingTolerance)
        setSpace (s);
}

void GloamReverb::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID != ParameterIDs::space)
        return;

    // Stored before the release increment, so a thread that sees the new count through
    // settingsRevision also sees this value.
    reportedSpace.store (newValue);
    revision.fetch_add (1, std::memory_order_release);
}
