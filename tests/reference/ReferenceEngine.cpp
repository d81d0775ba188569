/*
 * Replaces a processor's voices with literal ones, seeds their detune draws and sets the fast
 * voices' instruction set, telling the kinds of voice apart by dynamic_cast. Seeding belongs after
 * the replacement, because a seed is held by the voice and goes when the voice is deleted.
 */
#include "reference/ReferenceEngine.h"

#include "reference/ReferenceSuperSawVoice.h"

namespace ReferenceEngine
{
    void useReferenceVoices (GloamAudioProcessor& processor)
    {
        // The voices never unregister themselves (the store normally dies first), so
        // they must leave the store's listener lists before they are deleted.
        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            if (auto* voice = dynamic_cast<SuperSawVoice*> (processor.synth.getVoice (i)))
                voice->stopListening();

        // Read before clearVoices, which deletes the voices and leaves the count at 0.
        const auto count = processor.synth.getNumVoices();
        processor.synth.clearVoices();

        for (int i = 0; i < count; ++i)
            processor.synth.addVoice (new ReferenceSuperSawVoice (processor.parameters, processor.oscillatorChoice));
    }

    void seedVoices (GloamAudioProcessor& processor, juce::int64 seed)
    {
        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
        {
            // Seed 1 gives 7919, 7920 and so on, seed 2 starts at 15838: neighbouring seeds share
            // no voice seed with fewer than 7919 voices.
            const auto voiceSeed = seed * 7919 + i;

            if (auto* fast = dynamic_cast<SuperSawVoice*> (processor.synth.getVoice (i)))
                fast->seedDetuneRandom (voiceSeed);
            else if (auto* reference = dynamic_cast<ReferenceSuperSawVoice*> (processor.synth.getVoice (i)))
                reference->seedDetuneRandom (voiceSeed);
        }
    }

    void useInstructionSet (GloamAudioProcessor& processor, SuperSawVoice::InstructionSet set)
    {
        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            if (auto* voice = dynamic_cast<SuperSawVoice*> (processor.synth.getVoice (i)))
                voice->useInstructionSet (set);
    }
}
