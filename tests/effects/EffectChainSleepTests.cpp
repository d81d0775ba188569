// The effect chain's sleep, heard through the processor: it falls asleep only once the
// chain has been under the floor for its memory, it wakes at a note's first sample, and
// a render with sleep stays within 1e-6 of the same render without it, whatever
// happens to the settings while it sleeps.

#include "TestHelpers.h"
#include "effects/EffectChain.h"
#include "processor/GloamAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace
{
    /** Something that happens during a render, at a time in seconds. Notes land on their
        exact sample; a parameter, preset or state change before the block it falls in. */
    struct Event
    {
        enum class Kind { noteOn, noteOff, parameter, preset } kind;
        double seconds;
        juce::String id {};
        float value = 0.0f;   // note number, parameter value, preset number
    };

    Event noteOn (double seconds, int note) { return { Event::Kind::noteOn, seconds, {}, (float) note }; }
    Event noteOff (double seconds, int note) { return { Event::Kind::noteOff, seconds, {}, (float) note }; }
    Event set (double seconds, const juce::String& id, float value) { return { Event::Kind::parameter, seconds, id, value }; }
    Event preset (double seconds, int number) { return { Event::Kind::preset, seconds, {}, (float) number }; }

    /** A chord of four notes held from 0 to the given time. */
    std::vector<Event> chordUntil (double seconds)
    {
        std::vector<Event> events;

        for (const auto note : { 48, 55, 60, 64 })
        {
            events.push_back (noteOn (0.0, note));
            events.push_back (noteOff (seconds, note));
        }

        return events;
    }

    struct Render
    {
        juce::AudioBuffer<float> output;
        std::vector<bool> asleepAfterBlock;
        std::optional<int> firstAsleepBlock;
        juce::int64 memoryLengthAtFirstSleep = 0;
        int blockSize = 0;

        int blocksAsleep() const { return (int) std::count (asleepAfterBlock.begin(), asleepAfterBlock.end(), true); }
    };

    void setPlain (GloamAudioProcessor& processor, const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    Render render (bool sleep, double sampleRate, int blockSize, double seconds,
                   const std::vector<std::pair<juce::String, float>>& settings, std::vector<Event> events)
    {
        GloamAudioProcessor processor;
        processor.seedDetuneRandom (7);
        processor.setEffectSleepEnabled (sleep);

        for (const auto& [id, value] : settings)
            setPlain (processor, id, value);

        processor.setPlayConfigDetails (0, 2, sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        const auto total = (int) (seconds * sampleRate);
        Render result;
        result.blockSize = blockSize;
        result.output.setSize (2, total);
        juce::AudioBuffer<float> block (2, blockSize);
        std::sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.seconds < b.seconds; });
        size_t next = 0;

        for (int start = 0, index = 0; start < total; start += blockSize, ++index)
        {
            const auto length = juce::jmin (blockSize, total - start);
            block.setSize (2, length, false, false, true);
            juce::MidiBuffer midi;

            for (; next < events.size() && (int) (events[next].seconds * sampleRate) < start + length; ++next)
            {
                const auto& e = events[next];
                const auto offset = juce::jmax (0, (int) (e.seconds * sampleRate) - start);

                if (e.kind == Event::Kind::noteOn)
                    midi.addEvent (juce::MidiMessage::noteOn (1, (int) e.value, (juce::uint8) 110), offset);
                else if (e.kind == Event::Kind::noteOff)
                    midi.addEvent (juce::MidiMessage::noteOff (1, (int) e.value), offset);
                else if (e.kind == Event::Kind::parameter)
                    setPlain (processor, e.id, e.value);
                else
                    processor.setCurrentProgram ((int) e.value);
            }

            processor.processBlock (block, midi);

            for (int c = 0; c < 2; ++c)
                result.output.copyFrom (c, start, block, c, 0, length);

            const auto asleep = processor.isEffectChainAsleep();
            result.asleepAfterBlock.push_back (asleep);

            if (asleep && ! result.firstAsleepBlock)
            {
                result.firstAsleepBlock = index;
                result.memoryLengthAtFirstSleep = processor.effectChain.memoryLengthSamples();
            }
        }

        return result;
    }

    /** Largest difference between two renders, and where. */
    std::pair<float, int> largestDifference (const Render& a, const Render& b, int from = 0)
    {
        float largest = 0.0f;
        int at = -1;

        for (int c = 0; c < 2; ++c)
            for (int i = from; i < a.output.getNumSamples(); ++i)
            {
                const auto d = std::abs (a.output.getSample (c, i) - b.output.getSample (c, i));

                if (d > largest || std::isnan (d))
                {
                    largest = d;
                    at = i;
                }
            }

        return { largest, at };
    }

    /** The last sample at or above the floor in either channel, or -1. */
    int lastSampleAtOrAboveFloor (const juce::AudioBuffer<float>& output, int before)
    {
        for (int i = before - 1; i >= 0; --i)
            for (int c = 0; c < 2; ++c)
                if (! (std::abs (output.getSample (c, i)) < EffectChain::floorLevel))
                    return i;

        return -1;
    }
}

//==============================================================================
struct SleepDecisionCase
{
    const char* name;
    std::vector<std::pair<juce::String, float>> settings;
    double seconds;
    bool sleeps;   // within the render
};

class EffectChainSleepDecision : public ::testing::TestWithParam<SleepDecisionCase> {};

TEST_P (EffectChainSleepDecision, SleepsOnlyAfterTheChainsMemoryUnderTheFloor)
{
    const auto& param = GetParam();
    constexpr double sampleRate = 48000.0;
    const auto asleep = render (true, sampleRate, 512, param.seconds, param.settings, chordUntil (0.5));
    const auto awake = render (false, sampleRate, 512, param.seconds, param.settings, chordUntil (0.5));

    ASSERT_EQ (awake.blocksAsleep(), 0) << "sleep disabled";
    EXPECT_EQ (asleep.firstAsleepBlock.has_value(), param.sleeps);

    if (! asleep.firstAsleepBlock)
    {
        // Nothing but sleep differs, so without it both renders are the same.
        EXPECT_EQ (largestDifference (asleep, awake).first, 0.0f);
        return;
    }

    // It fell asleep after the block it sleeps from: by then the chain without sleep had
    // been under the floor for at least the memory length at these settings.
    const auto sleepStart = (*asleep.firstAsleepBlock + 1) * 512;
    const auto lastLoud = lastSampleAtOrAboveFloor (awake.output, sleepStart);
    EXPECT_GE (sleepStart - 1 - lastLoud, asleep.memoryLengthAtFirstSleep);
    EXPECT_GT (asleep.memoryLengthAtFirstSleep, (juce::int64) (2.1 * sampleRate)) << "at least the delay line";

    // Once asleep it stays asleep with nothing playing, and writes silence.
    for (size_t b = (size_t) *asleep.firstAsleepBlock; b < asleep.asleepAfterBlock.size(); ++b)
        ASSERT_TRUE (asleep.asleepAfterBlock[b]) << b;

    EXPECT_EQ (asleep.output.getMagnitude (sleepStart, asleep.output.getNumSamples() - sleepStart), 0.0f);
    EXPECT_LT (largestDifference (asleep, awake).first, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P (
    Settings, EffectChainSleepDecision,
    ::testing::Values (
        SleepDecisionCase { "Defaults", {}, 20.0, true },
        SleepDecisionCase { "NoReverb", { { "Space", 0.0f } }, 20.0, true },
        SleepDecisionCase { "MasterUp", { { "Master", 3.0f }, { "Space", 0.1f } }, 25.0, true },
        // The largest room's rounding pattern (about 3e-5) never falls under the floor.
        SleepDecisionCase { "LargestRoom", { { "Space", 1.0f } }, 45.0, false },
        // Echoes of 2 s at full feedback stay above the floor for most of an hour.
        SleepDecisionCase { "LongDelayFullFeedback", { { "DelayTime", 2000.0f }, { "DelayFeedback", 0.99f }, { "Space", 0.0f } }, 30.0, false },
        // Echoes kept from the output by DelayMix 0 are still in the line.
        SleepDecisionCase { "HiddenEchoes", { { "DelayMix", 0.0f }, { "DelayFeedback", 0.99f }, { "Space", 0.0f } }, 30.0, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (EffectChainSleep, HiddenEchoesComeBackWhenTheirMixOpens)
{
    // The line kept feeding back echoes the output never showed, so the chain stayed
    // awake; opening the mix lets them out, the same with sleep as without.
    const std::vector<std::pair<juce::String, float>> settings { { "DelayMix", 0.0f }, { "DelayFeedback", 0.99f }, { "Space", 0.0f } };
    auto events = chordUntil (0.5);
    events.push_back (set (25.0, "DelayMix", 1.0f));

    const auto asleep = render (true, 48000.0, 512, 28.0, settings, events);
    const auto awake = render (false, 48000.0, 512, 28.0, settings, events);

    EXPECT_EQ (asleep.blocksAsleep(), 0);
    EXPECT_GT (asleep.output.getMagnitude (0, 25 * 48000, 3 * 48000), 1e-3f);
    EXPECT_EQ (largestDifference (asleep, awake).first, 0.0f);
}

//==============================================================================
struct SleepComparisonCase
{
    const char* name;
    double sampleRate;
    int blockSize;
    double seconds;
    std::vector<std::pair<juce::String, float>> settings;
    std::vector<Event> events;   // besides a chord held for half a second
    int minimumBlocksAsleep;
};

class EffectChainSleepComparison : public ::testing::TestWithParam<SleepComparisonCase> {};

TEST_P (EffectChainSleepComparison, StaysWithinAMillionthOfTheRenderWithoutSleep)
{
    const auto& param = GetParam();
    auto events = chordUntil (0.5);
    events.insert (events.end(), param.events.begin(), param.events.end());

    const auto asleep = render (true, param.sampleRate, param.blockSize, param.seconds, param.settings, events);
    const auto awake = render (false, param.sampleRate, param.blockSize, param.seconds, param.settings, events);

    ASSERT_GE (asleep.blocksAsleep(), param.minimumBlocksAsleep) << "the comparison must cover sleep";
    ASSERT_TRUE (TestHelpers::allFiniteAndNormal (asleep.output));

    const auto [largest, at] = largestDifference (asleep, awake);
    EXPECT_LT (largest, 1e-6f) << "at sample " << at << " (" << at / param.sampleRate << " s)";

    // The notes after sleep are heard (the comparison is not between two silences).
    EXPECT_GT (awake.output.getMagnitude (0, awake.output.getNumSamples() - (int) (2.0 * param.sampleRate),
                                          (int) (2.0 * param.sampleRate)), 1e-3f);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, EffectChainSleepComparison,
    ::testing::Values (
        // A note after sleep, at the defaults, at a sample inside a block.
        SleepComparisonCase { "NoteAfterSleep", 48000.0, 512, 17.0, {}, { noteOn (15.0001, 57), noteOff (15.5, 57) }, 100 },
        SleepComparisonCase { "NoteAfterSleepNoReverb", 44100.0, 256, 17.0, { { "Space", 0.0f } },
                              { noteOn (15.0003, 62), noteOff (15.2, 62) }, 200 },
        // The phaser's LFO position after a long sleep, heard through a deep, fully mixed phaser.
        SleepComparisonCase { "PhaserAfterLongSleep", 48000.0, 512, 46.0,
                              { { "PhaserDepth", 1.0f }, { "PhaserRate", 0.37f }, { "PhaserMix", 1.0f }, { "Space", 0.0f } },
                              { noteOn (44.0001, 45), noteOff (45.0, 45) }, 2500 },
        // Settings changed while asleep take effect as usual and are heard from the next note.
        SleepComparisonCase { "SettingsChangedWhileAsleep", 48000.0, 512, 24.0, {},
                              { set (14.0, "PhaserRate", 0.9f), set (14.5, "PhaserMix", 1.0f), set (15.0, "Space", 0.1f),
                                set (15.5, "DelayTime", 1200.0f), set (16.0, "DelayFeedback", 0.7f), set (16.5, "DelayMix", 0.8f),
                                set (17.0, "PhaserDepth", 0.9f), set (17.5, "Master", 2.0f),
                                noteOn (21.0002, 52), noteOff (21.3, 52) }, 100 },
        SleepComparisonCase { "PresetLoadedWhileAsleep", 48000.0, 480, 19.0, {},
                              { preset (14.0, 3), noteOn (17.0, 60), noteOff (17.4, 60) }, 100 },
        // Tiny and huge blocks, the lowest and highest sample rates.
        SleepComparisonCase { "SingleSampleBlocks", 8000.0, 1, 16.0, {}, { noteOn (15.0, 64), noteOff (15.3, 64) }, 1000 },
        SleepComparisonCase { "LongBlocks", 48000.0, 8192, 18.0, {}, { noteOn (16.001, 64), noteOff (16.4, 64) }, 3 },
        SleepComparisonCase { "HighestRate", 384000.0, 2048, 15.0, {}, { noteOn (14.0, 64), noteOff (14.4, 64) }, 50 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (EffectChainSleep, ARoomEnlargedWhileAsleepDiffersOnlyByTheReverbsRoundingPattern)
{
    // The framework reverb keeps a pattern of its own rounding under the floor (about
    // 5e-7 at the defaults), which the sleeping chain cleared. A larger room and a
    // delay at full feedback raise that pattern in the render without sleep, and the
    // two renders then differ by it, and by nothing more.
    auto events = chordUntil (0.5);
    events.push_back (set (14.0, "Space", 1.0f));
    events.push_back (set (14.5, "DelayTime", 2000.0f));
    events.push_back (set (15.0, "DelayFeedback", 0.99f));
    events.push_back (set (15.5, "DelayMix", 1.0f));
    events.push_back (noteOn (21.0002, 52));
    events.push_back (noteOff (21.3, 52));

    const auto asleep = render (true, 48000.0, 512, 24.0, {}, events);
    const auto awake = render (false, 48000.0, 512, 24.0, {}, events);
    ASSERT_GE (asleep.blocksAsleep(), 100);

    // What the render without sleep plays between the changes and the note is that pattern alone.
    const auto pattern = awake.output.getMagnitude (16 * 48000, 5 * 48000);
    EXPECT_GT (pattern, EffectChain::floorLevel) << "raised above the floor";
    EXPECT_LT (pattern, 1e-4f) << "still inaudible";
    EXPECT_LT (largestDifference (asleep, awake).first, 2.0f * pattern + 1e-6f);
    EXPECT_GT (awake.output.getMagnitude (21 * 48000, 3 * 48000), 1e-2f);
}

TEST (EffectChainSleep, WakesAtTheFirstSampleOfANote)
{
    // A note at each position in a block: the block it starts in is processed, and its
    // first sound leaves at the same sample as without sleep.
    for (const auto offset : { 0, 1, 200, 511 })
    {
        const auto noteTime = (15.0 * 48000.0 - std::fmod (15.0 * 48000.0, 512.0) + offset) / 48000.0;
        auto events = chordUntil (0.5);
        events.push_back (noteOn (noteTime, 69));
        events.push_back (noteOff (noteTime + 0.2, 69));

        const auto asleep = render (true, 48000.0, 512, 16.0, {}, events);
        const auto awake = render (false, 48000.0, 512, 16.0, {}, events);
        const auto noteSample = (int) (noteTime * 48000.0);
        const auto noteBlock = noteSample / 512;

        ASSERT_TRUE (asleep.asleepAfterBlock[(size_t) noteBlock - 1]) << offset << ": asleep before the note";
        EXPECT_FALSE (asleep.asleepAfterBlock[(size_t) noteBlock]) << offset;

        const auto firstSound = [&] (const Render& r)
        {
            for (int i = noteSample - 1; i < r.output.getNumSamples(); ++i)
                if (std::abs (r.output.getSample (0, i)) > 1e-5f)
                    return i;
            return -1;
        };

        EXPECT_EQ (firstSound (asleep), firstSound (awake)) << offset;
        EXPECT_LT (largestDifference (asleep, awake, noteSample).first, 1e-6f) << offset;
    }
}

TEST (EffectChainSleep, StartsAgainFromAwakeAfterPrepare)
{
    GloamAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer none;

    // A fresh instance has nothing in its memories: it sleeps after their length, counted
    // from the block where the delay time has glided onto its target.
    const auto memory = processor.effectChain.memoryLengthSamples();
    int settledBlock = -1, asleepBlock = -1;

    for (int b = 0; b < 10000 && asleepBlock < 0; ++b)
    {
        processor.processBlock (block, none);

        if (settledBlock < 0 && processor.delay.isGlideSettled())
            settledBlock = b;

        if (processor.isEffectChainAsleep())
            asleepBlock = b;
    }

    ASSERT_GT (settledBlock, 0) << "the delay starts gliding from 0.5 ms";
    EXPECT_EQ (asleepBlock - settledBlock + 1, (int) ((memory + 511) / 512));

    processor.prepareToPlay (96000.0, 256);
    EXPECT_FALSE (processor.isEffectChainAsleep());

    processor.setEffectSleepEnabled (false);
    block.setSize (2, 256);

    for (int i = 0; i < 5000; ++i)
        processor.processBlock (block, none);

    EXPECT_FALSE (processor.isEffectChainAsleep()) << "disabled";
}

//==============================================================================
TEST (EffectChainSleepConcurrency, SwitchAndSettingsFromAnotherThreadWhileItSleeps)
{
    // The message thread turns sleep off and on, reads the sleep state and turns dials
    // while the audio thread renders silence through a sleeping chain.
    GloamAudioProcessor processor;
    processor.prepareToPlay (8000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer none;

    for (int i = 0; i < 400 && ! processor.isEffectChainAsleep(); ++i)
        processor.processBlock (block, none);

    ASSERT_TRUE (processor.isEffectChainAsleep());

    std::atomic<bool> done { false };
    std::atomic<int> wakes { 0 };
    std::atomic<int> blocksRendered { 0 };
    std::thread messageThread ([&]
    {
        for (int i = 0; i < 200; ++i)
        {
            processor.setEffectSleepEnabled (i % 2 == 0);
            setPlain (processor, i % 3 == 0 ? "PhaserRate" : "Space", (float) (i % 10) / 10.0f + 0.05f);

            // The chain wakes in the audio thread's next block: on a loaded machine that
            // thread may not run at all while this loop does, so wait for a whole block
            // that began after the change before looking.
            const auto seen = blocksRendered.load();

            while (blocksRendered.load() < seen + 2)
                std::this_thread::yield();

            wakes += processor.isEffectChainAsleep() ? 0 : 1;
        }

        processor.setEffectSleepEnabled (true);
        done = true;
    });

    bool finite = true;

    while (! done)
    {
        processor.processBlock (block, none);
        finite = finite && TestHelpers::allFiniteAndNormal (block);
        ++blocksRendered;
    }

    messageThread.join();
    EXPECT_TRUE (finite);
    EXPECT_GT (wakes.load(), 0) << "the changes woke it";

    // Left enabled and untouched, it falls asleep again.
    for (int i = 0; i < 2000 && ! processor.isEffectChainAsleep(); ++i)
        processor.processBlock (block, none);

    EXPECT_TRUE (processor.isEffectChainAsleep());
}
