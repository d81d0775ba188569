// The processor's synthesiser replaces the framework's voice stealing by one that does
// not allocate; it must still pick exactly the voice the framework would.

#include "processor/GloamAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
    /** Plays nothing; releases take a few blocks, so stealing sees released voices too. */
    struct CountingVoice : juce::SynthesiserVoice
    {
        bool canPlaySound (juce::SynthesiserSound*) override { return true; }
        // Clears any countdown left by the previous note. Without this, a voice stolen with 64
        // samples of release left would drop its new note one block later.
        void startNote (int, float, juce::SynthesiserSound*, int) override { releaseLeft = -1; }
        // With a tail the voice stays active for 192 samples, three blocks of 64, and can still be
        // stolen in that time. Without one it has to be free on return, so the note is cleared at
        // once.
        void stopNote (float, bool allowTailOff) override
        {
            if (allowTailOff)
                releaseLeft = 3 * 64;
            else
                clearCurrentNote();
        }
        void pitchWheelMoved (int) override {}
        void controllerMoved (int, int) override {}
        // A negative count means no release is running, and the short-circuit then leaves it
        // untouched. A release runs 192, 128, 64, 0 over three blocks and frees the voice on
        // reaching zero.
        void renderNextBlock (juce::AudioBuffer<float>&, int, int numSamples) override
        {
            if (releaseLeft >= 0 && (releaseLeft -= numSamples) <= 0)
                clearCurrentNote();
        }

        int releaseLeft = -1;
    };

    struct AnySound : juce::SynthesiserSound
    {
        bool appliesToNote (int) override { return true; }
        bool appliesToChannel (int) override { return true; }
    };

    // The synthesiser takes ownership of the voices and the sound, so nothing is deleted here.
    // Both synthesisers need the same number of voices in the same order, because they are
    // compared index by index.
    void fill (juce::Synthesiser& synth)
    {
        for (int i = 0; i < 8; ++i)
            synth.addVoice (new CountingVoice());

        synth.addSound (new AnySound());
        synth.setCurrentPlaybackSampleRate (48000.0);
    }

    // An idle voice reports -1, so the list shows which voice holds which note as well as which
    // notes sound.
    std::vector<int> notesPerVoice (juce::Synthesiser& synth)
    {
        std::vector<int> notes;

        for (int i = 0; i < synth.getNumVoices(); ++i)
            notes.push_back (synth.getVoice (i)->getCurrentlyPlayingNote());

        return notes;
    }
}

TEST (VoiceStealing, ChoosesTheSameVoiceAsTheFramework)
{
    juce::Synthesiser reference;
    GloamSynthesiser ours;
    fill (reference);
    fill (ours);

    juce::Random random (8);
    juce::AudioBuffer<float> buffer (2, 64);
    int steals = 0;

    for (int block = 0; block < 3000; ++block)
    {
        juce::MidiBuffer midi;

        for (int i = 0; i < 3; ++i)
        {
            // Kinds 0 to 4 start a note, 5 to 8 end one and 9 moves the sustain pedal, on notes 30
            // to 69.
            const auto kind = random.nextInt (10);
            const auto note = 30 + random.nextInt (40);

            if (kind < 5)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), i);
            else if (kind < 9)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), i);
            else
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, random.nextBool() ? 127 : 0), i);
        }

        const auto active = [] (juce::Synthesiser& s)
        {
            int n = 0;
            for (int i = 0; i < s.getNumVoices(); ++i)
                n += s.getVoice (i)->isVoiceActive() ? 1 : 0;
            return n;
        };

        // Counted before rendering: a block that begins with all eight voices busy, not each
        // single steal.
        steals += active (reference) == 8 ? 1 : 0;
        reference.renderNextBlock (buffer, midi, 0, 64);
        ours.renderNextBlock (buffer, midi, 0, 64);
        ASSERT_EQ (notesPerVoice (ours), notesPerVoice (reference)) << "block " << block;
    }

    EXPECT_GT (steals, 100) << "the sequence must make the synthesiser steal often";
}
