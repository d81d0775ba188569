#pragma once

#include "processor/GloamAudioProcessor.h"
#include "voice/SuperSawVoice.h"

/** Puts the literal voice engine into a real processor, so that the reference and the
    fast engine can be heard through the same synthesiser, effects and parameter store. */
namespace ReferenceEngine
{
    /** Replaces every voice of the processor by a ReferenceSuperSawVoice listening to
        its parameter store. Call on the message thread, before rendering. */
    void useReferenceVoices (GloamAudioProcessor& processor);

    /** Seeds the detune draws of every voice, fast or reference, so that voice i of any
        processor seeded with the same value draws the same detunes. */
    void seedVoices (GloamAudioProcessor& processor, juce::int64 seed);

    /** Makes every fast voice of the processor render with the given instruction set. */
    void useInstructionSet (GloamAudioProcessor& processor, SuperSawVoice::InstructionSet set);
}
