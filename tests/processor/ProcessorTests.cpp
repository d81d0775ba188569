/*
 * Drives the processor as a host would: asks it what it supports, prepares it, sends it MIDI and
 * parameter values, and measures the audio that comes back. The tests that render first give it a
 * channel layout and sample rate, then call prepareToPlay, and only then processBlock. Fixture
 * tests share helpers for preparing and playing a note, while the gain, sample rate and threading
 * tests build processors of their own. The last test renders on a second thread while the test's
 * own thread changes parameters, programs and state.
 */
#include "TestHelpers.h"
#include "processor/GloamAudioProcessor.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
    // GoogleTest builds a new fixture for each test, so no voices, delay contents or parameter
    // values carry over. The processor starts unprepared, and a test that renders must call
    // prepare first.
    class ProcessorFixture : public ::testing::Test
    {
    protected:
        void prepare (double sampleRate, int blockSize)
        {
            // No inputs and two outputs, matching the buses the processor declares.
            processor.setPlayConfigDetails (0, 2, sampleRate, blockSize);
            processor.prepareToPlay (sampleRate, blockSize);
        }

        void set (const juce::String& id, float plainValue)
        {
            auto* parameter = processor.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
        }

        /** Plays one note for numSamples, in blocks of blockSize. */
        juce::AudioBuffer<float> playNote (int numSamples, int blockSize, int note = 57)
        {
            // The output holds the whole render; the block is the small buffer handed to the
            // processor again and again.
            juce::AudioBuffer<float> output (2, numSamples), block (2, blockSize);

            for (int start = 0; start < numSamples; start += blockSize)
            {
                // The last block may be shorter: 1000 samples in blocks of 512 render as 512 and
                // then 488.
                const auto length = juce::jmin (blockSize, numSamples - start);
                // The final true lets the buffer shrink without reallocating. Old samples are not
                // preserved, since processBlock overwrites them.
                block.setSize (2, length, false, false, true);
                juce::MidiBuffer midi;

                // The note starts at the first sample and is never released here, so it is still
                // held when this returns. A later call on the same processor adds to what is
                // already sounding.
                if (start == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

                processor.processBlock (block, midi);

                for (int channel = 0; channel < 2; ++channel)
                    output.copyFrom (channel, start, block, channel, 0, length);
            }

            return output;
        }

        GloamAudioProcessor processor;
    };
}

TEST_F (ProcessorFixture, AnswersTheHostsQuestions)
{
    EXPECT_EQ (processor.getName(), "Gloam");
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 5.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default Program");
    // An index beyond the single reported program still gets the same name.
    EXPECT_EQ (processor.getProgramName (5), "Default Program");
    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
}

TEST_F (ProcessorFixture, AcceptsExactlyTwoChannelMainOutputs)
{
    using Set = juce::AudioChannelSet;
    const auto layoutWith = [] (std::initializer_list<Set> outputs, std::initializer_list<Set> inputs = {}) {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.addArray (outputs);
        layout.inputBuses.addArray (inputs);
        return layout;
    };

    EXPECT_TRUE (processor.checkBusesLayoutSupported (layoutWith ({ Set::stereo() })));
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layoutWith ({ Set::discreteChannels (2) })));
    // JUCE's checkBusesLayoutSupported first compares the number of buses with the processor's
    // own, so this layout with an extra output and an input goes straight to
    // isBusesLayoutSupported. Only the main output decides the answer.
    EXPECT_TRUE (processor.isBusesLayoutSupported (layoutWith ({ Set::stereo(), Set::mono() }, { Set::create5point1() })));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layoutWith ({ Set::mono() })));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layoutWith ({ Set::create5point1() })));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layoutWith ({})));
}

namespace
{
    /** A fresh processor with "Spread" 0 (a deterministic render) and the given master gain, playing one note. */
    juce::AudioBuffer<float> renderWithMaster (float masterDb, int numSamples)
    {
        // A new processor for each render, so two renders differ only by the master gain and their
        // levels can be divided.
        GloamAudioProcessor processor;
        processor.setPlayConfigDetails (0, 2, 44100.0, 512);
        processor.prepareToPlay (44100.0, 512);

        for (const auto& [id, value] : { std::pair<const char*, float> ("Spread", 0.0f), std::pair<const char*, float> ("Master", masterDb) })
        {
            auto* parameter = processor.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        juce::AudioBuffer<float> output (2, numSamples);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
        processor.processBlock (output, midi);
        return output;
    }
}

TEST (MasterGain, FollowsTenToTheDecibelsOverTen)
{
    const auto unity = renderWithMaster (0.0f, 16384);
    // The unity level is the divisor below, so a silent render must stop the test here.
    ASSERT_GT (TestHelpers::rms (unity, 0), 1e-3);

    // The factor is 10^(dB/10): 3 dB gives 10^0.3 = 1.9952623 and -12 dB gives 10^-1.2 =
    // 0.0630957. The 0 dB case renders the reference again and so also shows that renders repeat.
    for (const auto& [decibels, factor] : { std::pair (0.0f, 1.0), std::pair (3.0f, 1.9952623), std::pair (-12.0f, 0.0630957) })
    {
        SCOPED_TRACE (decibels);
        const auto scaled = renderWithMaster (decibels, 16384);
        EXPECT_NEAR (TestHelpers::rms (scaled, 0) / TestHelpers::rms (unity, 0), factor, 1e-5);
        EXPECT_NEAR (TestHelpers::rms (scaled, 1) / TestHelpers::rms (unity, 1), factor, 1e-5);
    }
}

TEST_F (ProcessorFixture, ScopeTakesAtMost511WaitingSamplesAndResumesWhenDrained)
{
    prepare (44100.0, 1024);
    // One block of 1024 samples offers more than fits: the first 511 are kept and the rest of the
    // block is dropped.
    const auto output = playNote (1024, 1024);
    EXPECT_EQ (processor.scope.fifo.getNumReady(), 511);

    playNote (256, 256);
    EXPECT_EQ (processor.scope.fifo.getNumReady(), 511) << "a full buffer drops later blocks";

    // Asserted, because the loop below reads exactly this many samples from the readout.
    ASSERT_EQ (processor.scope.drainIntoReadout(), 511);
    for (int i = 0; i < 511; ++i)
        ASSERT_EQ (processor.scope.readout[(size_t) i], output.getSample (0, i)) << "the first samples of the left channel, in order";
    EXPECT_EQ (processor.scope.readout[511], 0.0f);

    // Once drained, the buffer takes a whole block again, and all 100 samples wait.
    juce::AudioBuffer<float> block (2, 100);
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    EXPECT_EQ (processor.scope.fifo.getNumReady(), 100);
}

TEST_F (ProcessorFixture, SilenceInSilenceOutButTailsRingOn)
{
    prepare (44100.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int i = 0; i < 4; ++i)
    {
        block.applyGain (1000.0f); // whatever the host left in the buffer is cleared
        processor.processBlock (block, midi);
        EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
    }

    // A tenth of a second of a held note, to put sound into the delay.
    playNote (4410, 441);
    // Release the note and let the voices go quiet; the delay still repeats what it heard.
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    float tail = 0.0f;
    // The release goes out with the first block only, as the MIDI is cleared after it. Levels
    // count from block 21, about 0.24 s after the release, up to about 0.7 s.
    for (int i = 0; i < 60; ++i)
    {
        processor.processBlock (block, midi);
        midi.clear();
        if (i > 20)
            tail = std::max (tail, block.getMagnitude (0, 512));
    }
    EXPECT_GT (tail, 1e-4f);
}

TEST_F (ProcessorFixture, KeyboardStateNotesArePlayedAndHostNotesLightTheKeys)
{
    prepare (44100.0, 512);
    processor.keyboardState.noteOn (1, 64, 0.8f);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 90), 10);
    processor.processBlock (block, midi);

    // The host's notes reach the keyboard state on the message thread, a tick later.
    EXPECT_TRUE (TestHelpers::runMessagesUntil ([&] { return processor.keyboardState.isNoteOn (1, 67); }));
    // Any voice may have taken the note, so all of them are searched. No block runs after the one
    // above, so the voices still hold what it gave them.
    bool onScreenNotePlays = false;
    for (int i = 0; i < processor.synth.getNumVoices(); ++i)
        onScreenNotePlays |= processor.synth.getVoice (i)->getCurrentlyPlayingNote() == 64;
    EXPECT_TRUE (onScreenNotePlays);
}

class SampleRates : public ::testing::TestWithParam<double>
{
};

TEST_P (SampleRates, OutputStaysFiniteWithTheSweepAtItsTop)
{
    const auto sampleRate = GetParam();
    GloamAudioProcessor processor;
    processor.setPlayConfigDetails (0, 2, sampleRate, 256);
    processor.prepareToPlay (sampleRate, 256);

    // At 8000 Hz the highest representable frequency is 4000 Hz, so a 20000 Hz cutoff lies far
    // above it, before the envelope is added.
    for (const auto& [id, value] : { std::pair<const char*, float> ("Cutoff", 20000.0f), std::pair<const char*, float> ("FilterEnv", 1.0f),
                                     std::pair<const char*, float> ("Resonance", 6.0f), std::pair<const char*, float> ("Dirt", 1.0f),
                                     std::pair<const char*, float> ("Shape", 0.5f) })
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    juce::AudioBuffer<float> block (2, 256);
    float loudest = 0.0f;

    // Half a second at every rate, in whole blocks: 15 at 8000 Hz, 750 at 384000 Hz.
    for (int i = 0; i < (int) (sampleRate * 0.5) / 256; ++i)
    {
        juce::MidiBuffer midi;
        if (i == 0)
            for (int note : { 36, 60, 84, 108 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);

        processor.processBlock (block, midi);
        ASSERT_TRUE (TestHelpers::allFiniteAndNormal (block)) << "block " << i;
        loudest = std::max (loudest, block.getMagnitude (0, 256));
    }

    // Silence is finite too, so the notes must also have been heard.
    EXPECT_GT (loudest, 0.01f);
}

INSTANTIATE_TEST_SUITE_P (Processor, SampleRates, ::testing::Values (8000.0, 22050.0, 32000.0, 44100.0, 96000.0, 384000.0));

TEST (ProcessorConcurrency, ParameterChangesFromAnotherThreadWhileRendering)
{
    GloamAudioProcessor processor;
    processor.setPlayConfigDetails (0, 2, 48000.0, 256);
    processor.prepareToPlay (48000.0, 256);

    // The audio thread only records its findings in these atomics; the test's own thread judges
    // them after the join.
    std::atomic<bool> stop { false };
    std::atomic<bool> allFinite { true };
    std::atomic<int> blocksRendered { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 256);
        // Each thread has its own generator, as juce::Random is not made for sharing. Fixed seeds
        // repeat the same draws, though the interleaving of the threads still varies.
        juce::Random random (7);

        while (! stop.load())
        {
            juce::MidiBuffer midi;
            const auto note = 36 + random.nextInt (60);
            // Notes run from 36 to 95 and velocities from 1 to 127, never 0, which MIDI reads as a
            // note-off. Offsets stay inside the 256-sample block.
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + random.nextInt (127))), random.nextInt (256));
            midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), random.nextInt (256));
            midi.addEvent (juce::MidiMessage::noteOff (1, 36 + random.nextInt (60)), random.nextInt (256));
            processor.processBlock (block, midi);

            if (! TestHelpers::allFiniteAndNormal (block))
                allFinite = false;

            ++blocksRendered;
        }
    });

    // Dials, presets and state restores all report values on this thread.
    juce::Random random (11);
    const auto& parameters = processor.getParameters();
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    // At least 3000 rounds, and more if the audio thread has not yet rendered 200 blocks, so a
    // slow start cannot leave the two threads without overlap.
    for (int round = 0; round < 3000 || blocksRendered.load() < 200; ++round)
    {
        parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());

        // Round 0 does both a program change and a restore; after that they come at rounds 500,
        // 1000 and 700, 1400 and so on. The restored state is the one saved before the loop.
        if (round % 500 == 0)
            processor.setCurrentProgram (1 + random.nextInt (8));
        if (round % 700 == 0)
            processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    // The thread uses locals of this test by reference, so it must be stopped and joined before
    // they go out of scope.
    stop = true;
    audio.join();
    EXPECT_TRUE (allFinite.load());
    EXPECT_GE (blocksRendered.load(), 200);
}
