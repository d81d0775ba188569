// The audio thread must never allocate, free or wait on a lock of the plug-in's own.
// This binary replaces the allocation functions and the mutex entry points (see
// AudioThreadWatch) and arms them on the audio thread for exactly the processBlock call
// (and, separately, for the host automation applied before it), while the message thread
// plays the on-screen keyboard, turns dials, restores states and loads presets at the
// same time, with or without the editor open; and while bound MIDI controllers flood the
// blocks and the editor learns and forgets them.

#include "AudioThreadWatch.h"
#include "ReliabilityHelpers.h"
#include "editor/GloamAudioProcessorEditor.h"
#include "processor/FrameTimedMidiQueue.h"
#include "processor/LiveMidiInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace
{
    struct Scenario
    {
        double sampleRate;
        int blockSize;
        bool automateOnAudioThread;   // host automation of all 24 parameters arrives on the audio thread before each call
        bool editorOpen = false;      // the editor is open, its dials and pictures following the values
        bool hostMidiReserved = true; // the host reserved room in its MIDI buffer before the audio thread started
    };

    std::ostream& operator<< (std::ostream& out, const Scenario& s)
    {
        return out << s.sampleRate << " Hz, block " << s.blockSize << (s.automateOnAudioThread ? ", automated" : "")
                   << (s.editorOpen ? ", editor open" : "") << (s.hostMidiReserved ? "" : ", host MIDI buffer not reserved");
    }

    /** What one armed processBlock call did, summed over a run. */
    struct Totals
    {
        int calls = 0, allocations = 0, deallocations = 0;
        std::set<const void*> mutexes;
        std::vector<const void*> allocationCallers;

        void add (const AudioThreadWatch::Report& report)
        {
            ++calls;
            allocations += report.allocations;
            deallocations += report.deallocations;
            mutexes.insert (report.mutexesLocked.begin(), report.mutexesLocked.end());

            for (auto* caller : report.allocationCallers)
                if (allocationCallers.size() < 8)
                    allocationCallers.push_back (caller);
        }
    };

    /** The address of a synthesiser's own lock, which it keeps as a protected member. */
    struct SynthesiserLock : juce::Synthesiser
    {
        static const void* of (juce::Synthesiser& synth) { return &(synth.*(&SynthesiserLock::lock)); }
    };

    /** The mutexes that host automation of all 24 parameters locks with no editor open:
        the parameters' and the parameter store's listener locks (the framework's). */
    std::set<const void*> mutexesLockedByAutomation (GloamAudioProcessor& processor)
    {
        juce::Random random (3);
        std::set<const void*> mutexes;

        for (int round = 0; round < 4; ++round)
        {
            const auto values = Reliability::normalisedValues (Reliability::Setting::random, 24, random);
            AudioThreadWatch::arm();
            Reliability::applyNormalised (processor, values);
            const auto report = AudioThreadWatch::disarm();
            mutexes.insert (report.mutexesLocked.begin(), report.mutexesLocked.end());
        }

        return mutexes;
    }

    struct EditorCloser
    {
        void operator() (juce::AudioProcessorEditor* editor) const
        {
            editor->processor.editorBeingDeleted (editor);
            delete editor;
        }
    };

    struct WatchedRun
    {
        Totals processBlock; // inside processBlock only
        Totals automation;   // the automation the audio thread applies before each call
    };

    /** Renders blocks on its own thread, arming the watch around each processBlock call
        and, separately, around the automation applied just before it. */
    WatchedRun renderWatched (GloamAudioProcessor& processor, const Scenario& scenario, int numBlocks,
                              std::atomic<bool>& audioDone)
    {
        WatchedRun run;
        juce::Random random (scenario.blockSize * 31 + (int) scenario.sampleRate);
        // The host's audio buffer is sized before the audio thread starts, as hosts do.
        juce::AudioBuffer<float> buffer (2, 2 * scenario.blockSize + 3);
        juce::MidiBuffer reservedMidi;
        reservedMidi.ensureSize (8192);
        std::vector<float> automation;

        for (int block = 0; block < numBlocks; ++block)
        {
            // Every 16th block is empty, every 16th one longer than prepared.
            const auto length = block % 16 == 5 ? 0 : block % 16 == 11 ? 2 * scenario.blockSize + 3 : scenario.blockSize;
            buffer.setSize (2, length, false, false, true);

            // A host that reserves nothing hands over a buffer with room for its own
            // events only, or, in every third block, one that holds none and never
            // allocated: anything added to it would allocate.
            juce::MidiBuffer unreservedMidi;
            auto& midi = scenario.hostMidiReserved ? reservedMidi : unreservedMidi;
            midi.clear();

            if (scenario.hostMidiReserved || block % 3 != 0)
                for (const auto metadata : Reliability::randomPerformance (random, juce::jmax (1, length), 3))
                    midi.addEvent (metadata.getMessage(), juce::jmin (metadata.samplePosition, juce::jmax (0, length - 1)));

            if (scenario.automateOnAudioThread)
            {
                automation = Reliability::normalisedValues (Reliability::Setting::random, 24, random);
                AudioThreadWatch::arm();
                Reliability::applyNormalised (processor, automation);
                run.automation.add (AudioThreadWatch::disarm());
            }

            AudioThreadWatch::arm();
            processor.processBlock (buffer, midi);
            run.processBlock.add (AudioThreadWatch::disarm());

            if (! TestHelpers::allFiniteAndNormal (buffer))
                ADD_FAILURE() << "non-finite output in block " << block;
        }

        audioDone = true;
        return run;
    }

    /** The message thread's traffic while the audio thread renders. */
    void messageThreadTraffic (GloamAudioProcessor& processor, const std::atomic<bool>& audioDone)
    {
        juce::Random random (7);

        // Restores alternate between plain and smooth oscillators, so that the voices
        // cross from one to the other while they sound.
        juce::MemoryBlock states[2];
        processor.getStateInformation (states[0]);
        processor.oscillatorChoice.set (OscillatorKind::smooth);
        processor.getStateInformation (states[1]);
        processor.oscillatorChoice.set (OscillatorKind::plain);

        for (int round = 0; ! audioDone.load(); ++round)
        {
            const auto note = 48 + random.nextInt (24);
            processor.keyboardState.noteOn (1, note, 0.8f);
            Reliability::applyNormalised (processor, Reliability::normalisedValues (Reliability::Setting::random, 24, random));

            if (round % 7 == 3)
                processor.setCurrentProgram (1 + random.nextInt (8));

            if (round % 11 == 5)
            {
                const auto& state = states[(size_t) (round / 11) % 2];
                processor.setStateInformation (state.getData(), (int) state.getSize());
            }

            processor.keyboardState.noteOff (1, note, 0.0f);
            Reliability::pumpMessages (4);
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    }

    std::string describeCallers (const Totals& totals)
    {
        std::string text;

        for (auto* caller : totals.allocationCallers)
            text += std::string ("\n  from ") + AudioThreadWatch::describe (caller);

        return text;
    }

    /** The editor's dial of a parameter. */
    LabelledDial* dialOf (juce::Component& parent, const juce::String& parameterID)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* dial = dynamic_cast<LabelledDial*> (child); dial != nullptr && dial->getComponentID() == parameterID)
                return dial;

            if (auto* found = dialOf (*child, parameterID))
                return found;
        }

        return nullptr;
    }

    class RealtimeSafety : public ::testing::TestWithParam<Scenario>
    {
    };
}

TEST_P (RealtimeSafety, ProcessBlockNeitherAllocatesNorTakesAnOwnLock)
{
    const auto scenario = GetParam();
    const auto processor = Reliability::preparedProcessor (scenario.sampleRate, scenario.blockSize);
    const auto* synthMutex = SynthesiserLock::of (processor->synth);
    const auto automationMutexes = mutexesLockedByAutomation (*processor);
    std::unique_ptr<juce::AudioProcessorEditor, EditorCloser> editor;

    if (scenario.editorOpen)
    {
        editor.reset (processor->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
    }

    std::atomic<bool> audioDone { false };
    WatchedRun run;
    std::thread audio ([&] { run = renderWatched (*processor, scenario, 96, audioDone); });
    messageThreadTraffic (*processor, audioDone);
    audio.join();
    const auto& totals = run.processBlock;

    EXPECT_EQ (totals.allocations, 0) << describeCallers (totals);
    EXPECT_EQ (totals.deallocations, 0);

    // The synthesiser's own lock (the framework's, which nothing else takes while audio
    // runs) is the only one: any other would be a lock the audio thread could wait on.
    // The keyboard's notes come through a lock-free queue.
    std::set<const void*> others;

    for (auto* mutex : totals.mutexes)
        if (mutex != synthMutex)
            others.insert (mutex);

    EXPECT_TRUE (totals.mutexes.count (synthMutex) == 1) << "the synthesiser's lock was expected";
    EXPECT_TRUE (others.empty()) << others.size() << " other mutexes locked inside processBlock";
    EXPECT_EQ (totals.calls, 96);

    if (scenario.automateOnAudioThread)
    {
        // Automation runs the parameter store's listeners on the audio thread: they store
        // atomics. An open editor must add nothing to that path (no posted repaint, no
        // lock of the message queue), so its locks are those of the store alone.
        EXPECT_EQ (run.automation.allocations, 0) << describeCallers (run.automation);
        EXPECT_EQ (run.automation.deallocations, 0);

        std::set<const void*> added;

        for (auto* mutex : run.automation.mutexes)
            if (automationMutexes.count (mutex) == 0)
                added.insert (mutex);

        EXPECT_TRUE (added.empty()) << added.size() << " mutexes locked by automation beyond the parameter store's";
    }
}

INSTANTIATE_TEST_SUITE_P (Scenarios, RealtimeSafety,
                          ::testing::Values (Scenario { 44100.0, 256, false }, Scenario { 48000.0, 1, false },
                                             Scenario { 8000.0, 8192, false }, Scenario { 384000.0, 64, true },
                                             Scenario { 96000.0, 512, true },
                                             Scenario { 48000.0, 256, true, true, false },
                                             Scenario { 44100.0, 32, true, true, false },
                                             Scenario { 192000.0, 1024, false, true, false }));

// The effect chain's sleep: the block that falls asleep (it clears the reverb), the
// sleeping blocks, and the blocks woken by a note and by a setting.
TEST (RealtimeSafety, FallingAsleepSleepingAndWakingAllocateNothing)
{
    const auto processor = Reliability::preparedProcessor (8000.0, 512);
    const auto* synthMutex = SynthesiserLock::of (processor->synth);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    Totals totals;
    int blocksAsleep = 0, wakes = 0;

    for (int block = 0; block < 1200; ++block)
    {
        midi.clear();

        if (block == 700)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 17);
        else if (block == 705)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        else if (block == 1100)
            processor->parameters.getParameter ("PhaserRate")->setValueNotifyingHost (0.9f);

        const auto wasAsleep = processor->isEffectChainAsleep();
        AudioThreadWatch::arm();
        processor->processBlock (buffer, midi);
        totals.add (AudioThreadWatch::disarm());
        blocksAsleep += processor->isEffectChainAsleep() ? 1 : 0;
        wakes += wasAsleep && ! processor->isEffectChainAsleep() ? 1 : 0;
    }

    EXPECT_GT (blocksAsleep, 100);
    EXPECT_EQ (wakes, 2) << "by the note and by the setting";
    EXPECT_EQ (totals.allocations, 0) << describeCallers (totals);
    EXPECT_EQ (totals.deallocations, 0);

    for (auto* mutex : totals.mutexes)
        EXPECT_TRUE (mutex == synthMutex) << "a lock other than the synthesiser's";
}

// A live MIDI input of the app's own (the Standalone's JACK port) fed from another
// thread with notes and floods of controllers, in blocks of every length the Standalone
// may see, beside host MIDI that reserved no room.
TEST (RealtimeSafety, LiveMidiInputMergesWithoutAllocatingOrLocking)
{
    struct ClockedInput : LiveMidiInput
    {
        const juce::MidiBuffer& merge (const juce::MidiBuffer& hostMidi, int numSamples) noexcept override
        {
            const auto start = blockStart;
            blockStart += (std::uint32_t) numSamples;
            return queue.merge (hostMidi, start, numSamples, true, 256, 24000);
        }

        FrameTimedMidiQueue queue;
        std::uint32_t blockStart = 0;
    };

    const auto processor = Reliability::preparedProcessor (48000.0, 256);
    const auto* synthMutex = SynthesiserLock::of (processor->synth);
    ClockedInput input;
    processor->setLiveMidiInput (&input);
    std::atomic<std::uint32_t> frames { 0 };
    std::atomic<bool> audioDone { false };

    std::thread producer ([&]
    {
        for (int round = 0; ! audioDone.load(); ++round)
        {
            const auto now = frames.load();
            const juce::uint8 noteOn[] { 0x90, (juce::uint8) (40 + round % 40), 100 };
            const juce::uint8 noteOff[] { 0x80, noteOn[1], 0 };
            input.queue.push (now, noteOn, 3);

            for (int i = 0; i < 300; ++i)
            {
                const juce::uint8 control[] { 0xb0, (juce::uint8) (i % 120), (juce::uint8) (i % 128) };
                input.queue.push (now + (std::uint32_t) (i % 256), control, 3);
            }

            input.queue.push (now + 100, noteOff, 3);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    juce::AudioBuffer<float> buffer (2, 512);
    Totals totals;

    for (int block = 0; block < 600; ++block)
    {
        const auto length = block % 7 == 3 ? 0 : block % 7 == 5 ? 512 : 256;
        buffer.setSize (2, length, false, false, true);
        juce::MidiBuffer unreserved;

        if (block % 2 == 0)
            unreserved.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 0);

        AudioThreadWatch::arm();
        processor->processBlock (buffer, unreserved);
        totals.add (AudioThreadWatch::disarm());
        frames += (std::uint32_t) length;

        if (! TestHelpers::allFiniteAndNormal (buffer))
            ADD_FAILURE() << "non-finite output in block " << block;

        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    audioDone = true;
    producer.join();

    EXPECT_EQ (totals.allocations, 0) << describeCallers (totals);
    EXPECT_EQ (totals.deallocations, 0);

    for (auto* mutex : totals.mutexes)
        EXPECT_TRUE (mutex == synthMutex) << "a lock other than the synthesiser's";
}

// Host automation reaches the parameters on the audio thread, outside processBlock, and
// runs the plug-in's listeners there. They only store atomics, so nothing may allocate;
// the framework's own parameter and listener-list locks on that path are counted.
TEST (RealtimeSafety, AutomationOnTheAudioThreadAllocatesNothing)
{
    const Scenario scenario { 48000.0, 128, true };
    const auto processor = Reliability::preparedProcessor (scenario.sampleRate, scenario.blockSize);
    std::atomic<bool> audioDone { false };
    WatchedRun run;
    std::thread audio ([&] { run = renderWatched (*processor, scenario, 64, audioDone); });
    messageThreadTraffic (*processor, audioDone);
    audio.join();

    EXPECT_EQ (run.automation.allocations, 0) << describeCallers (run.automation);
    EXPECT_EQ (run.automation.deallocations, 0);
    EXPECT_EQ (run.automation.calls, 64);
    RecordProperty ("automationMutexes", (int) run.automation.mutexes.size());
    std::cout << "automating all 24 parameters on the audio thread locks " << run.automation.mutexes.size()
              << " distinct framework mutexes" << std::endl;
}

// Bound MIDI controllers move their parameters from inside processBlock: a flood of them
// (thousands a block, 14-bit pairs, channel pressure, bound and unbound) while the editor
// is open and the message thread learns, binds, forgets and restores states with and
// without bindings. Nothing may allocate, and the only locks beyond the synthesiser's are
// those that host automation of the same parameters takes (the framework's parameter
// listener locks); the last value of a block wins.
TEST (RealtimeSafety, ABoundControllerFloodAllocatesNothingAndLocksOnlyWhatAutomationLocks)
{
    constexpr int blockSize = 128, numBlocks = 64, messagesPerBlock = 3000;
    const auto processor = Reliability::preparedProcessor (48000.0, blockSize);
    const auto* synthMutex = SynthesiserLock::of (processor->synth);
    const auto automationMutexes = mutexesLockedByAutomation (*processor);
    auto& bindings = processor->midiBindings;

    // Every parameter bound: controllers 0 to 22 (the ones below 23 in 14-bit pairs with
    // 32 to 54 when sent so) and channel pressure.
    for (int i = 0; i < 23; ++i)
        bindings.bind (i, i);

    bindings.bind (MidiControllerBindings::channelPressure, 23);

    juce::MemoryBlock withBindings, withoutBindings;
    processor->getStateInformation (withBindings);
    {
        GloamAudioProcessor plain;
        plain.getStateInformation (withoutBindings);
    }

    std::unique_ptr<juce::AudioProcessorEditor, EditorCloser> editor (processor->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    std::atomic<bool> audioDone { false };
    Totals totals;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize ((size_t) messagesPerBlock * 16 + 1024);
        juce::Random random (11);

        for (int block = 0; block < numBlocks; ++block)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + block % 24, (juce::uint8) 100), 0);

            for (int i = 0; i < messagesPerBlock; ++i)
            {
                const auto position = i * blockSize / messagesPerBlock;
                const auto channel = 1 + random.nextInt (16);

                switch (i % 4)
                {
                    case 0:  midi.addEvent (juce::MidiMessage::controllerEvent (channel, i % 23, random.nextInt (128)), position); break;
                    case 1:  midi.addEvent (juce::MidiMessage::controllerEvent (channel, 32 + (i - 1) % 23, random.nextInt (128)), position); break;
                    case 2:  midi.addEvent (juce::MidiMessage::controllerEvent (channel, random.nextInt (128), random.nextInt (128)), position); break;
                    default: midi.addEvent (juce::MidiMessage::channelPressureChange (channel, random.nextInt (128)), position); break;
                }
            }

            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + block % 24), blockSize - 1);
            AudioThreadWatch::arm();
            processor->processBlock (buffer, midi);
            totals.add (AudioThreadWatch::disarm());

            if (! TestHelpers::allFiniteAndNormal (buffer))
                ADD_FAILURE() << "non-finite output in block " << block;
        }

        audioDone = true;
    });

    for (int round = 0; ! audioDone.load(); ++round)
    {
        auto& dial = *dialOf (*editor, round % 2 == 0 ? "Cutoff" : "Space");

        switch (round % 5)
        {
            case 0: dynamic_cast<GloamAudioProcessorEditor&> (*editor).getMidiLearn().startLearning (dial); break;
            case 1: dynamic_cast<GloamAudioProcessorEditor&> (*editor).getMidiLearn().cancelLearning(); break;
            case 2: bindings.bind (round % 23, (round * 5) % 24); break;
            case 3: processor->setStateInformation (round % 2 == 0 ? withBindings.getData() : withoutBindings.getData(),
                                                    (int) (round % 2 == 0 ? withBindings.getSize() : withoutBindings.getSize()));
                    break;
            default: bindings.forgetParameter (round % 24); break;
        }

        Reliability::pumpMessages (4);
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    audio.join();

    EXPECT_EQ (totals.calls, numBlocks);
    EXPECT_EQ (totals.allocations, 0) << describeCallers (totals);
    EXPECT_EQ (totals.deallocations, 0);

    std::set<const void*> added;

    for (auto* mutex : totals.mutexes)
        if (mutex != synthMutex && automationMutexes.count (mutex) == 0)
            added.insert (mutex);

    EXPECT_TRUE (added.empty()) << added.size() << " mutexes locked by bound controllers beyond automation's";
    EXPECT_TRUE (std::any_of (totals.mutexes.begin(), totals.mutexes.end(), [&] (auto* m) { return automationMutexes.count (m) != 0; }))
        << "the bound controllers must have moved their parameters inside the watched calls";

    // The last value a block sends wins, from every channel.
    editor.reset();
    bindings.bind (100, 7);
    bindings.bind (MidiControllerBindings::channelPressure, 23);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < messagesPerBlock; ++i)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (1 + i % 16, 100, 1 + i % 127), i * blockSize / messagesPerBlock);
        midi.addEvent (juce::MidiMessage::channelPressureChange (1 + i % 16, i % 127), i * blockSize / messagesPerBlock);
    }

    midi.addEvent (juce::MidiMessage::controllerEvent (9, 100, 0), blockSize - 1);
    midi.addEvent (juce::MidiMessage::channelPressureChange (4, 127), blockSize - 1);
    processor->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (processor->getParameters()[7]->getValue(), 0.0f);
    EXPECT_FLOAT_EQ (processor->getParameters()[23]->getValue(), 1.0f);
}
