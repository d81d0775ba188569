// Automation without steps: the values a host automates move across each of its blocks
// in a straight line, from where the last block left them to the new value, never past
// it; a value that does not move is exactly itself (the release fingerprints and the
// equivalence tests check that steady renders are what they were).

#include "AutomationSteps.h"
#include "TestHelpers.h"
#include "processor/GloamAudioProcessor.h"
#include "processor/ParameterRamp.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace
{
    void set (GloamAudioProcessor& processor, const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** A seeded chord from sample 0, in blocks of blockSize; before block b, change (b)
        may set whatever a host sets there. */
    juce::AudioBuffer<float> playChord (GloamAudioProcessor& processor, int numBlocks, int blockSize,
                                        const std::function<void (int)>& change = {})
    {
        juce::AudioBuffer<float> output (2, numBlocks * blockSize), block (2, blockSize);

        for (int b = 0; b < numBlocks; ++b)
        {
            juce::MidiBuffer midi;

            if (b == 0)
                for (const auto note : { 45, 57, 64 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

            if (change)
                change (b);

            processor.processBlock (block, midi);

            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom (channel, b * blockSize, block, channel, 0, blockSize);
        }

        return output;
    }
}

// The line itself, for ends far apart and close together, rising and falling, over
// blocks from one sample up: exact at both ends, never outside them, never turning back.
TEST (ParameterRamp, RunsStraightFromWhereItWasToTheTargetAndNeverPastIt)
{
    struct Case
    {
        float from, to;
        int length;
    };

    const Case cases[] {
        { 20000.0f, 50.0f, 512 }, { 50.0f, 20000.0f, 8192 }, { -12.0f, 3.0f, 480 }, { 3.0f, -12.0f, 1 },
        { 0.0f, 1.0f, 37 },       { 0.3f, 0.31f, 8192 },     { 1.0f, 1.0f + 1.0e-7f, 64 }, { 0.1f, 6.0f, 2 },
        { 0.0f, 1.0e-30f, 100 },  { -1.0e-30f, 0.0f, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " to " + juce::String (c.to) + " over " + juce::String (c.length));
        ParameterRamp ramp (c.from);
        ramp.startBlock (c.to, c.length, false);

        EXPECT_TRUE (ramp.isMoving());
        EXPECT_EQ (ramp.valueAt (0), c.from);
        EXPECT_EQ (ramp.valueAt (c.length), c.to);

        const auto low = std::min (c.from, c.to), high = std::max (c.from, c.to);
        auto previous = c.from;

        for (int k = 0; k <= c.length; ++k)
        {
            const auto v = ramp.valueAt (k);
            ASSERT_GE (v, low) << k;
            ASSERT_LE (v, high) << k;
            ASSERT_TRUE (c.to > c.from ? v >= previous : v <= previous) << k;
            previous = v;
        }

        // The next block starts where this one arrived; with no new value it stands still.
        ramp.startBlock (c.to, c.length, false);
        EXPECT_FALSE (ramp.isMoving());
        EXPECT_EQ (ramp.valueAt (c.length / 2), c.to);
    }
}

TEST (ParameterRamp, JumpsAfterPrepareInEmptyBlocksAndWithoutBlocks)
{
    ParameterRamp ramp (1.0f);

    ramp.startBlock (5.0f, 512, true);
    EXPECT_FALSE (ramp.isMoving());
    EXPECT_EQ (ramp.valueAt (0), 5.0f);

    ramp.startBlock (7.0f, 0, false);
    EXPECT_FALSE (ramp.isMoving());
    EXPECT_EQ (ramp.valueAt (0), 7.0f);

    // A stage run on its own is inside no block, and takes values at once.
    ramp.startBlock (8.0f, 16, false);
    EXPECT_TRUE (ramp.covers (15));
    EXPECT_FALSE (ramp.covers (16));
    ramp.jumpTo (2.0f);
    EXPECT_FALSE (ramp.covers (0));
    EXPECT_EQ (ramp.valueAt (0), 2.0f);
}

// The goal: rendered in blocks of 512, automation on the parameter's grid sounds as it
// does in blocks of 16 to within -70 dB (see AutomationSteps.h for why the grid). Two
// renders of 4.5 s of a chord each, in blocks of 16 and 512.
class AutomationStepGoal : public ::testing::TestWithParam<const char*>
{
};

TEST_P (AutomationStepGoal, LongBlocksSoundLikeShortOnesOnTheParametersGrid)
{
    const auto& sweep = AutomationSteps::sweepOf (GetParam());
    const auto db = AutomationSteps::stepDb (sweep, AutomationSteps::Line::grid);
    RecordProperty ("stepDb", juce::String (db, 1).toStdString());
    EXPECT_LE (db, AutomationSteps::goalDb) << sweep.name;
}

INSTANTIATE_TEST_SUITE_P (Goal, AutomationStepGoal,
                          ::testing::Values ("Cutoff", "Master", "PhaserMix", "Space", "DelayMix"),
                          [] (const auto& info) { return std::string (info.param); });

// A value that moves across a block lies, at every sample, between where the same
// sound is with the old value and where it is with the new one: the line never passes
// its end. Before the block the render is the old one; for Master and DelayMix, which
// take their value sample by sample, it is the new one from the next block on (the
// phaser's own mixer glides on for 50 ms, within its rounding of a millionth). The
// phaser is heard without the reverb and the echoes, whose memories would mix its
// output over time. The new value arrives as host automation or in a restored state (a
// restore glides as automation does). The change comes after 0.6 s, when the echoes,
// whose time glides up from 0.5 ms, carry the chord.
struct RampBetweenCase
{
    const char* parameterID;
    float from, to;
    bool exactAfterwards;
    bool byStateRestore;
};

void PrintTo (const RampBetweenCase& c, std::ostream* os)
{
    *os << c.parameterID << " " << c.from << " to " << c.to << (c.byStateRestore ? " by state restore" : " by automation");
}

class RampBetween : public ::testing::TestWithParam<RampBetweenCase>
{
};

TEST_P (RampBetween, EverySampleLiesBetweenTheRendersOfTheTwoEnds)
{
    const auto c = GetParam();
    constexpr int blockSize = 512, numBlocks = 70, changeBlock = 60;
    const auto phaserAlone = juce::String (c.parameterID) == "PhaserMix";

    const auto renderWith = [&] (float initial, std::optional<float> later)
    {
        GloamAudioProcessor processor;
        processor.seedDetuneRandom (3);
        set (processor, c.parameterID, initial);

        if (phaserAlone)
        {
            set (processor, "Space", 0.0f);
            set (processor, "DelayMix", 0.0f);
        }

        processor.prepareToPlay (48000.0, blockSize);

        return playChord (processor, numBlocks, blockSize, [&] (int b)
        {
            if (b != changeBlock || ! later)
                return;

            if (! c.byStateRestore)
            {
                set (processor, c.parameterID, *later);
                return;
            }

            juce::MemoryBlock state;
            processor.getStateInformation (state);
            GloamAudioProcessor other;
            other.setStateInformation (state.getData(), (int) state.getSize());
            set (other, c.parameterID, *later);
            other.getStateInformation (state);
            processor.setStateInformation (state.getData(), (int) state.getSize());
        });
    };

    const auto before = renderWith (c.from, {});
    const auto after = renderWith (c.to, {});
    const auto moved = renderWith (c.from, c.to);
    const auto tolerance = c.exactAfterwards ? 0.0f : 1.0e-6f;
    int between = 0, strictlyBetween = 0;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numBlocks * blockSize; ++i)
        {
            const auto y = moved.getSample (channel, i), a = before.getSample (channel, i), b = after.getSample (channel, i);

            if (i < changeBlock * blockSize)
                ASSERT_EQ (y, a) << "before the change, sample " << i;
            else if (c.exactAfterwards && i >= (changeBlock + 1) * blockSize)
                ASSERT_EQ (y, b) << "after the block of the change, sample " << i;
            else
            {
                ASSERT_GE (y, std::min (a, b) - tolerance) << "sample " << i;
                ASSERT_LE (y, std::max (a, b) + tolerance) << "sample " << i;
                ++between;
                strictlyBetween += y != a && y != b;
            }
        }

    // It glides: most samples of the block lie strictly between, not on either end.
    EXPECT_GT (strictlyBetween, between / 4);
}

INSTANTIATE_TEST_SUITE_P (
    Automation, RampBetween,
    ::testing::Values (RampBetweenCase { "Master", -12.0f, 3.0f, true, false },
                       RampBetweenCase { "Master", 2.0f, -7.5f, true, true },
                       RampBetweenCase { "DelayMix", 0.0f, 1.0f, true, false },
                       RampBetweenCase { "DelayMix", 0.9f, 0.2f, true, true },
                       RampBetweenCase { "PhaserMix", 0.0f, 1.0f, false, false },
                       RampBetweenCase { "PhaserMix", 1.0f, 0.1f, false, true }),
    [] (const auto& info)
    {
        return std::string (info.param.parameterID) + (info.param.from < info.param.to ? "Up" : "Down")
             + (info.param.byStateRestore ? "ByStateRestore" : "ByAutomation");
    });

// The first block after prepareToPlay glides from nowhere: a state restored between
// prepareToPlay and the first block sounds, from the first sample, as one restored
// before prepareToPlay.
TEST (AutomationRamps, AStateRestoredAfterPrepareSoundsAsSavedFromTheFirstSample)
{
    juce::MemoryBlock state;
    {
        GloamAudioProcessor source;
        for (const auto& [id, value] : { std::pair<const char*, float> { "Cutoff", 400.0f }, { "Resonance", 5.0f },
                                         { "Dirt", 0.7f }, { "Master", -6.0f }, { "PhaserMix", 0.9f },
                                         { "Space", 0.6f }, { "DelayMix", 0.8f } })
            set (source, id, value);
        source.getStateInformation (state);
    }

    const auto render = [&state] (bool restoreFirst)
    {
        GloamAudioProcessor processor;
        processor.seedDetuneRandom (11);

        if (restoreFirst)
            processor.setStateInformation (state.getData(), (int) state.getSize());

        processor.prepareToPlay (44100.0, 256);

        if (! restoreFirst)
            processor.setStateInformation (state.getData(), (int) state.getSize());

        return playChord (processor, 40, 256);
    };

    const auto restoredFirst = render (true);
    const auto restoredAfter = render (false);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < restoredFirst.getNumSamples(); ++i)
            ASSERT_EQ (restoredFirst.getSample (channel, i), restoredAfter.getSample (channel, i)) << i;
}

// Every ramped value thrown between the ends of its range at every block, with the
// longest and the shortest blocks at the lowest and the highest rates, stays finite.
struct ExtremeCase
{
    double sampleRate;
    int blockSize;
};

class AutomationExtremes : public ::testing::TestWithParam<ExtremeCase>
{
};

TEST_P (AutomationExtremes, EveryRampedValueJumpingEveryBlockStaysFinite)
{
    const auto [sampleRate, blockSize] = GetParam();
    GloamAudioProcessor processor;
    processor.seedDetuneRandom (5);
    set (processor, "FilterEnv", 1.0f);
    processor.prepareToPlay (sampleRate, blockSize);

    // A twentieth of a second, in at least four blocks: at 384 kHz in single samples
    // that is 19,200 blocks with seven values set before each.
    const auto numBlocks = juce::jmax (4, (int) (0.05 * sampleRate) / blockSize);
    juce::Random random (0xa770 + blockSize);

    const auto output = playChord (processor, numBlocks, blockSize, [&] (int b)
    {
        for (const auto* id : { "Cutoff", "Resonance", "Dirt", "Master", "PhaserMix", "Space", "DelayMix" })
            processor.parameters.getParameter (id)->setValueNotifyingHost (b % 3 == 2 ? random.nextFloat() : (float) (b % 2));
    });

    EXPECT_TRUE (TestHelpers::allFiniteAndNormal (output));
    EXPECT_GT (output.getMagnitude (0, output.getNumSamples()), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, AutomationExtremes,
                          ::testing::Values (ExtremeCase { 8000.0, 1 }, ExtremeCase { 8000.0, 8192 },
                                             ExtremeCase { 384000.0, 1 }, ExtremeCase { 384000.0, 8192 }),
                          [] (const auto& info)
                          {
                              return "Rate" + std::to_string ((int) info.param.sampleRate) + "Block"
                                   + std::to_string (info.param.blockSize);
                          });
