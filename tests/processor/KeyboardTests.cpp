// The on-screen keyboard's notes as the synthesiser plays them, and the host's notes as
// the keyboard shows them, through the processor. The keyboard component itself only
// calls noteOn and noteOff on the processor's keyboard state, as these tests do.

#include "TestHelpers.h"
#include "processor/GloamAudioProcessor.h"
#include "processor/KeyboardBridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>

namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 512;

    class KeyboardFixture : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            processor.setPlayConfigDetails (0, 2, sampleRate, blockSize);
            processor.prepareToPlay (sampleRate, blockSize);

            // Dry: the effects' tails must not hide whether a voice still sounds.
            for (const auto* id : { "PhaserMix", "DelayMix", "Space" })
            {
                auto* parameter = processor.parameters.getParameter (id);
                parameter->setValueNotifyingHost (0.0f);
            }
        }

        /** One host block; returns its peak level. */
        float render (int numSamples, juce::MidiBuffer midi = {})
        {
            juce::AudioBuffer<float> buffer (2, numSamples);
            processor.processBlock (buffer, midi);
            EXPECT_TRUE (TestHelpers::allFiniteAndNormal (buffer));
            return numSamples > 0 ? buffer.getMagnitude (0, numSamples) : 0.0f;
        }

        float renderSeconds (double seconds)
        {
            float peak = 0.0f;

            for (int i = 0; i < (int) (seconds * sampleRate) / blockSize; ++i)
                peak = std::max (peak, render (blockSize));

            return peak;
        }

        int voicesPlaying (int note)
        {
            int count = 0;

            for (int i = 0; i < processor.synth.getNumVoices(); ++i)
                if (auto* voice = processor.synth.getVoice (i); voice->isVoiceActive() && voice->getCurrentlyPlayingNote() == note)
                    ++count;

            return count;
        }

        bool keyDown (int note)
        {
            for (int i = 0; i < processor.synth.getNumVoices(); ++i)
                if (auto* voice = processor.synth.getVoice (i); voice->isKeyDown() && voice->getCurrentlyPlayingNote() == note)
                    return true;

            return false;
        }

        bool anyKeyDown()
        {
            for (int i = 0; i < processor.synth.getNumVoices(); ++i)
                if (processor.synth.getVoice (i)->isKeyDown())
                    return true;

            return false;
        }

        bool anyVoiceActive()
        {
            for (int i = 0; i < processor.synth.getNumVoices(); ++i)
                if (processor.synth.getVoice (i)->isVoiceActive())
                    return true;

            return false;
        }

        GloamAudioProcessor processor;
    };

    //==============================================================================
    // Hosts send blocks of no samples (the VST3 wrapper passes them on). A key pressed and
    // released around them must sound, and stop.
    enum class Step
    {
        press,
        release,
        emptyBlock,
        block,
        wait50ms
    };

    struct EmptyBlockCase
    {
        const char* name;
        std::vector<Step> steps;
    };

    void PrintTo (const EmptyBlockCase& c, std::ostream* os) { *os << c.name; }

    class KeyAroundEmptyBlocks : public KeyboardFixture,
                                 public ::testing::WithParamInterface<EmptyBlockCase>
    {
    };

    TEST_P (KeyAroundEmptyBlocks, IsHeardAndStops)
    {
        constexpr int note = 60;
        float peak = 0.0f;

        for (const auto step : GetParam().steps)
        {
            switch (step)
            {
                case Step::press:      processor.keyboardState.noteOn (1, note, 0.9f); break;
                case Step::release:    processor.keyboardState.noteOff (1, note, 0.0f); break;
                case Step::emptyBlock: render (0); break;
                case Step::block:      peak = std::max (peak, render (blockSize)); break;
                case Step::wait50ms:   std::this_thread::sleep_for (std::chrono::milliseconds (50)); break;
            }
        }

        peak = std::max (peak, render (blockSize));
        EXPECT_GT (peak, 0.01f) << "the note is heard";
        EXPECT_FALSE (anyKeyDown()) << "the key was released";

        renderSeconds (1.0); // the default release is half a second
        EXPECT_FALSE (anyVoiceActive()) << "the note stopped";
        EXPECT_LT (render (blockSize), 1.0e-6f);
    }

    using S = Step;
    INSTANTIATE_TEST_SUITE_P (
        Keyboard, KeyAroundEmptyBlocks,
        ::testing::Values (
            EmptyBlockCase { "PressAndReleaseBetweenEmptyBlocks", { S::press, S::emptyBlock, S::emptyBlock, S::wait50ms, S::release, S::emptyBlock, S::block } },
            EmptyBlockCase { "PressBeforeAnEmptyBlockReleaseAfterAFullOne", { S::press, S::emptyBlock, S::block, S::block, S::release, S::emptyBlock, S::emptyBlock, S::block } },
            EmptyBlockCase { "EveryOtherBlockEmpty", { S::emptyBlock, S::press, S::emptyBlock, S::block, S::emptyBlock, S::block, S::release, S::emptyBlock, S::block } },
            EmptyBlockCase { "ReleaseFollowedOnlyByEmptyBlocks", { S::press, S::block, S::block, S::release, S::emptyBlock, S::emptyBlock, S::emptyBlock } }),
        [] (const auto& info) { return std::string (info.param.name); });

    //==============================================================================
    TEST_F (KeyboardFixture, FloodOfKeysWhileTheHostIsNotProcessingLeavesNoKeyDown)
    {
        // Far more events than the queue holds, with the host not processing at all.
        for (int round = 0; round < 3 * KeyboardBridge::queueCapacity; ++round)
        {
            const auto note = 40 + round % 24;
            processor.keyboardState.noteOn (1, note, 0.8f);

            if (round % 5 != 4)
                processor.keyboardState.noteOff (1, note, 0.0f);
        }

        processor.keyboardState.allNotesOff (1);

        for (int i = 0; i < 4; ++i)
            render (blockSize);

        EXPECT_FALSE (anyKeyDown()) << "every key that went down came up again";

        // The queue works as before once drained.
        processor.keyboardState.noteOn (1, 72, 0.8f);
        render (blockSize);
        EXPECT_EQ (voicesPlaying (72), 1);
        processor.keyboardState.noteOff (1, 72, 0.0f);
        render (blockSize);
        EXPECT_FALSE (anyKeyDown());
    }

    TEST_F (KeyboardFixture, StaleNoteOnsAreDroppedAndNoteOffsKept)
    {
        // After the host stopped processing for a while, a note-on played long before the
        // newest event is not sounded late; a note-off of any age still arrives.
        processor.keyboardState.noteOn (1, 60, 0.8f);
        render (blockSize);
        ASSERT_EQ (voicesPlaying (60), 1);

        processor.keyboardState.noteOn (1, 62, 0.8f); // goes stale
        std::this_thread::sleep_for (std::chrono::milliseconds (KeyboardBridge::staleNoteOnMs + 100));
        processor.keyboardState.noteOff (1, 60, 0.0f);
        processor.keyboardState.noteOn (1, 64, 0.8f);
        render (blockSize);

        EXPECT_EQ (voicesPlaying (62), 0) << "stale note-on";
        EXPECT_EQ (voicesPlaying (64), 1) << "fresh note-on";
        EXPECT_FALSE (keyDown (60)) << "a note-off of any age arrives";

        processor.keyboardState.noteOff (1, 62, 0.0f);
        processor.keyboardState.noteOff (1, 64, 0.0f);
        render (blockSize);
        EXPECT_FALSE (anyKeyDown());
    }

    TEST_F (KeyboardFixture, KeyboardNotesJoinTheHostsWithoutTouchingTheHostsBuffer)
    {
        // A host buffer with no room reserved: the keyboard's notes must not be added to it.
        juce::MidiBuffer host;
        host.addEvent (juce::MidiMessage::noteOn (2, 48, (juce::uint8) 100), 0);
        host.addEvent (juce::MidiMessage::pitchWheel (2, 9000), 100);
        const auto hostBytes = host.data;

        processor.keyboardState.noteOn (1, 67, 0.7f);
        juce::AudioBuffer<float> buffer (2, blockSize);
        processor.processBlock (buffer, host);

        EXPECT_EQ (host.data, hostBytes) << "the host's buffer is as the host gave it";
        EXPECT_EQ (voicesPlaying (48), 1) << "the host's note";
        EXPECT_EQ (voicesPlaying (67), 1) << "the keyboard's note";
    }

    //==============================================================================
    struct HostNoteCase
    {
        const char* name;
        juce::MidiMessage release; // what the host sends to end note 67 on channel 3
    };

    void PrintTo (const HostNoteCase& c, std::ostream* os) { *os << c.name; }

    class HostNotesOnTheKeys : public KeyboardFixture,
                               public ::testing::WithParamInterface<HostNoteCase>
    {
    };

    TEST_P (HostNotesOnTheKeys, LightWhileHeldAndDarkenWhenReleased)
    {
        const auto shown = [this] (int channel, int note) { return processor.keyboardState.isNoteOn (channel, note); };

        juce::MidiBuffer on;
        on.addEvent (juce::MidiMessage::noteOn (3, 67, (juce::uint8) 90), 10);
        on.addEvent (juce::MidiMessage::noteOn (4, 50, (juce::uint8) 90), 20); // another channel, held throughout
        render (blockSize, on);
        ASSERT_TRUE (TestHelpers::runMessagesUntil ([&] { return shown (3, 67) && shown (4, 50); }));
        EXPECT_FALSE (shown (1, 67)) << "on its own channel only";

        // The keys lit by the host do not go back to the synthesiser as keyboard notes.
        render (blockSize);
        EXPECT_EQ (voicesPlaying (67), 1);

        juce::MidiBuffer off;
        off.addEvent (GetParam().release, 0);
        render (blockSize, off);
        EXPECT_TRUE (TestHelpers::runMessagesUntil ([&] { return ! shown (3, 67); }));
        EXPECT_TRUE (shown (4, 50));
        render (blockSize);
        EXPECT_EQ (voicesPlaying (50), 1);
    }

    INSTANTIATE_TEST_SUITE_P (Keyboard, HostNotesOnTheKeys,
                              ::testing::Values (HostNoteCase { "NoteOff", juce::MidiMessage::noteOff (3, 67, (juce::uint8) 40) },
                                                 HostNoteCase { "NoteOnWithVelocityZero", juce::MidiMessage::noteOn (3, 67, (juce::uint8) 0) },
                                                 HostNoteCase { "AllNotesOffOnTheChannel", juce::MidiMessage::allNotesOff (3) }),
                              [] (const auto& info) { return std::string (info.param.name); });

    //==============================================================================
    // The user plays a key of the on-screen keyboard while the host plays the same key
    // on the same channel; "tick" runs the message loop long enough for the keys to
    // catch up with the host (the bridge looks ticksPerSecond times a second). Whatever
    // the host does between them, the user's press and release must reach the
    // synthesiser as a note-on and a note-off. (The keyboard's release calls noteOff on
    // the state, which does nothing for a key that is not down: that is how it got lost.
    // HostedEditorTests.cpp plays the same with the screen's pointer.)
    class UserAndHostKeys : public KeyboardFixture
    {
    protected:
        static constexpr int note = 60;

        void userPresses() { processor.keyboardState.noteOn (1, note, 0.9f); }
        void userLetsGo() { processor.keyboardState.noteOff (1, note, 0.0f); }

        void host (const juce::MidiMessage& message)
        {
            juce::MidiBuffer midi;
            midi.addEvent (message, 0);
            render (blockSize, midi);
        }

        void tick() { TestHelpers::runMessagesUntil ([] { return false; }, 3 * 1000 / KeyboardBridge::ticksPerSecond); }

        bool lit() const { return processor.keyboardState.isNoteOn (1, note); }
    };

    enum class Move
    {
        hostOn,
        hostOff,
        userDown,
        userUp,
        block,
        tick
    };

    struct SharedKeyCase
    {
        const char* name;
        std::vector<Move> moves;
    };

    void PrintTo (const SharedKeyCase& c, std::ostream* os) { *os << c.name; }

    class UserAndHostOnOneKey : public UserAndHostKeys,
                                public ::testing::WithParamInterface<SharedKeyCase>
    {
    };

    TEST_P (UserAndHostOnOneKey, TheUsersNoteStopsWhenTheKeyIsLetGo)
    {
        for (const auto move : GetParam().moves)
        {
            switch (move)
            {
                case Move::hostOn:   host (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100)); break;
                case Move::hostOff:  host (juce::MidiMessage::noteOff (1, note)); break;
                case Move::userDown: userPresses(); break;
                case Move::userUp:   userLetsGo(); break;
                case Move::block:    render (blockSize); break;
                case Move::tick:     tick(); break;
            }
        }

        render (blockSize);
        EXPECT_FALSE (anyKeyDown()) << "the user's release reached the synthesiser";

        renderSeconds (1.0); // the default release is half a second
        EXPECT_FALSE (anyVoiceActive()) << "the note stopped";
        EXPECT_LT (render (blockSize), 1.0e-6f);
    }

    using M = Move;
    INSTANTIATE_TEST_SUITE_P (
        Keyboard, UserAndHostOnOneKey,
        ::testing::Values (
            // The host's release waits for the next tick; the user presses the key before it.
            SharedKeyCase { "UserPressesAfterTheHostsReleaseBeforeTheKeysCatchUp", { M::hostOn, M::tick, M::hostOff, M::userDown, M::block, M::tick, M::userUp } },
            // The user presses a key the host holds; the host's release comes in the block
            // that also takes the user's press (the host's events first).
            SharedKeyCase { "HostReleasesAKeyTheUserPressedWhileItHeldIt", { M::hostOn, M::tick, M::userDown, M::hostOff, M::tick, M::userUp } }),
        [] (const auto& info) { return std::string (info.param.name); });

    TEST_F (UserAndHostKeys, AKeyIsLitWhileTheUserOrTheHostHoldsIt)
    {
        host (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100));
        tick();
        ASSERT_TRUE (lit()) << "the host's note";

        userPresses();
        host (juce::MidiMessage::noteOff (1, note));
        tick();
        EXPECT_TRUE (lit()) << "the host let go, the user still holds the key";

        userLetsGo();
        tick();
        EXPECT_FALSE (lit()) << "neither holds it";

        host (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100));
        tick();
        userPresses();
        userLetsGo();
        tick();
        EXPECT_TRUE (lit()) << "the user let go, the host still holds the note";

        host (juce::MidiMessage::noteOff (1, note));
        tick();
        EXPECT_FALSE (lit());
    }

    //==============================================================================
    // Keys played on the message thread while the audio thread renders blocks (some of
    // them empty) with host notes of its own, and the keys following the host's notes.
    TEST (KeyboardConcurrency, KeysPlayedWhileTheAudioThreadRendersAllStop)
    {
        GloamAudioProcessor processor;
        processor.setPlayConfigDetails (0, 2, sampleRate, 128);
        processor.prepareToPlay (sampleRate, 128);

        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 };
        std::atomic<bool> finite { true };
        std::atomic<float> peak { 0.0f };

        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, 128);

            for (int block = 0; ! stop.load() || block < 64; ++block)
            {
                juce::MidiBuffer midi;
                const auto hostNote = 30 + block % 12;
                midi.addEvent (juce::MidiMessage::noteOn (2, hostNote, (juce::uint8) 80), 0);
                midi.addEvent (juce::MidiMessage::noteOff (2, hostNote), block % 3 == 0 ? 0 : 100);
                buffer.setSize (2, block % 4 == 1 ? 0 : 128, false, false, true);
                processor.processBlock (buffer, midi);

                if (! TestHelpers::allFiniteAndNormal (buffer))
                    finite = false;

                if (buffer.getNumSamples() > 0)
                    peak = std::max (peak.load(), buffer.getMagnitude (0, buffer.getNumSamples()));

                ++blocks;
            }
        });

        for (int round = 0; round < 200; ++round)
        {
            const auto note = 60 + round % 12;
            processor.keyboardState.noteOn (1, note, 0.8f);
            TestHelpers::runMessagesUntil ([&] { return false; }, 1);
            processor.keyboardState.noteOff (1, note, 0.0f);
        }

        TestHelpers::runMessagesUntil ([&] { return blocks.load() >= 64; });
        stop = true;
        audio.join();

        EXPECT_TRUE (finite.load());
        EXPECT_GT (peak.load(), 1.0e-3f) << "the notes sounded";

        // The last keyboard events may still wait in the queue; one more block takes them.
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer none;
        processor.processBlock (buffer, none);

        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            EXPECT_FALSE (processor.synth.getVoice (i)->isKeyDown()) << "voice " << i;

        // Every host note ended: once the keys have caught up, none is lit.
        EXPECT_TRUE (TestHelpers::runMessagesUntil ([&]
        {
            for (int note = 0; note < 128; ++note)
                if (processor.keyboardState.isNoteOnForChannels (0xffff, note))
                    return false;

            return true;
        }));
    }
}
