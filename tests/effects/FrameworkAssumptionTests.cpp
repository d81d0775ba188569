// What the effects assume about the framework's insides, checked against the framework
// itself: the phaser members the sleeping chain opens, the phaser's LFO stepping and
// cutoff map, and the reverb loops the chain's memory length is computed from. A
// framework whose phaser or reverb differs must fail here, not change the sound.

#include "effects/GloamReverb.h"
#include "effects/Phaser.h"
#include "effects/PhaserInsides.h"
#include "effects/PhaserLfoAdvance.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
    using FrameworkPhaser = PhaserInsides::FrameworkPhaser;

    juce::dsp::ProcessSpec stereoSpec (double sampleRate, int blockSize = 512)
    {
        return { sampleRate, (juce::uint32) blockSize, 2 };
    }

    /** Runs the phaser over numSamples samples of buffer from start, in blocks of blockSize. */
    void run (FrameworkPhaser& phaser, juce::AudioBuffer<float>& buffer, int start, int numSamples, int blockSize)
    {
        juce::dsp::AudioBlock<float> whole (buffer);

        for (int done = 0; done < numSamples; done += blockSize)
        {
            auto block = whole.getSubBlock ((size_t) (start + done), (size_t) juce::jmin (blockSize, numSamples - done));
            phaser.process (juce::dsp::ProcessContextReplacing<float> (block));
        }
    }

    void runSilence (FrameworkPhaser& phaser, int numSamples, int blockSize = 512)
    {
        juce::AudioBuffer<float> silence (2, numSamples);
        silence.clear();
        run (phaser, silence, 0, numSamples, blockSize);
    }

    juce::AudioBuffer<float> noise (int numSamples, int seed)
    {
        juce::Random random (seed);
        juce::AudioBuffer<float> buffer (2, numSamples);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        return buffer;
    }

    float lfoPhaseOf (FrameworkPhaser& phaser) { return PhaserInsides::lfoPhase (PhaserInsides::lfo (phaser)).phase; }
}

//==============================================================================
// The opened phaser members hold what the public setters imply.

class FrameworkPhaserMembers : public ::testing::TestWithParam<double> {};

TEST_P (FrameworkPhaserMembers, HoldWhatThePublicSettersSet)
{
    const auto sampleRate = GetParam();
    FrameworkPhaser phaser;
    phaser.prepare (stereoSpec (sampleRate));
    phaser.setRate (0.37f);
    phaser.setDepth (0.8f);
    phaser.setMix (0.45f);
    phaser.setCentreFrequency (1000.0f);

    auto& lfo = PhaserInsides::lfo (phaser);
    EXPECT_EQ (PhaserInsides::lfoFrequency (lfo).getTargetValue(), 0.37f);
    EXPECT_EQ (PhaserInsides::lfoSampleRate (lfo), (float) (sampleRate / PhaserInsides::samplesPerLfoStep));
    EXPECT_EQ (PhaserInsides::lfoDepth (phaser).getTargetValue(), 0.8f * 0.5f);
    EXPECT_EQ (PhaserInsides::wetGain (phaser).getTargetValue(), 0.45f);
    EXPECT_EQ (PhaserInsides::dryGain (phaser).getTargetValue(), 1.0f - 0.45f);
    EXPECT_EQ (PhaserInsides::sampleRate (phaser), sampleRate);

    const auto top = (float) juce::jmin (PhaserInsides::highestCutoffHz, 0.49 * sampleRate);
    EXPECT_EQ (PhaserInsides::normalisedCentre (phaser),
               juce::mapFromLog10 (1000.0f, (float) PhaserInsides::lowestCutoffHz, top));

    ASSERT_EQ (PhaserInsides::stageCount (phaser), PhaserInsides::numStages);

    for (const auto x : { -3.0f, -1.0f, 0.0f, 0.5f, 2.9f })
        EXPECT_EQ (PhaserInsides::lfoWaveform (lfo) (x), std::sin (x)) << "a sine";

    // Each setter starts a glide that the LFO advance must wait out.
    EXPECT_TRUE (PhaserInsides::lfoFrequency (lfo).isSmoothing());
    EXPECT_TRUE (PhaserInsides::lfoDepth (phaser).isSmoothing());
    EXPECT_TRUE (PhaserInsides::wetGain (phaser).isSmoothing());
    EXPECT_TRUE (PhaserInsides::dryGain (phaser).isSmoothing());
    EXPECT_FALSE (PhaserLfoAdvance::isSettled (phaser));

    // The step counter counts samples, whatever the blocks.
    int processed = 0;

    for (const auto [samples, blockSize] : { std::pair { 1, 1 }, { 6, 3 }, { 513, 512 }, { 4099, 97 } })
    {
        runSilence (phaser, samples, blockSize);
        processed += samples;
        EXPECT_EQ (PhaserInsides::stepCounter (phaser), processed % PhaserInsides::samplesPerLfoStep) << processed;
    }

    // The framework glides over 50 ms.
    runSilence (phaser, (int) (0.06 * sampleRate));
    EXPECT_TRUE (PhaserLfoAdvance::isSettled (phaser));
    EXPECT_EQ (PhaserInsides::lfoFrequency (lfo).getCurrentValue(), 0.37f);
}

INSTANTIATE_TEST_SUITE_P (SampleRates, FrameworkPhaserMembers, ::testing::Values (8000.0, 44100.0, 48000.0, 96000.0, 384000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param); });

//==============================================================================
// Once the phaser says it is settled, moving its LFO gives what running it would have.

struct SettleCase
{
    const char* name;
    double sampleRate;
    std::function<void (FrameworkPhaser&)> change;
};

class FrameworkPhaserSettling : public ::testing::TestWithParam<SettleCase> {};

TEST_P (FrameworkPhaserSettling, FromTheFirstSettledBlockTheLfoCanBeMovedInsteadOfRun)
{
    // Two phasers in silence (their all-pass stages stay empty) take the same change and
    // run until isSettled first says so. From there one runs 10007 more samples of
    // silence and the other only has its LFO moved; then both play the same noise and
    // must give the same output, bit for bit. A glide the check missed would still be
    // moving in the one that ran.
    const auto& param = GetParam();
    FrameworkPhaser processed, moved;
    int settledAfter = -1;

    for (auto* phaser : { &processed, &moved })
    {
        phaser->setCentreFrequency (1000.0f);
        phaser->setRate (0.4f);
        phaser->setDepth (0.8f);
        phaser->setMix (0.5f);
        phaser->prepare (stereoSpec (param.sampleRate));
        runSilence (*phaser, 1001);
        ASSERT_TRUE (PhaserLfoAdvance::isSettled (*phaser)) << "prepare starts the glides at their targets";

        param.change (*phaser);
        int blocks = 0;

        for (; ! PhaserLfoAdvance::isSettled (*phaser) && blocks < 100000; ++blocks)
            runSilence (*phaser, 32, 32);

        ASSERT_GT (blocks, 0) << "the change glides";
        settledAfter = blocks;
    }

    runSilence (processed, 10007, 256);

    PhaserLfoAdvance advance;

    for (int done = 0; done < 10007; done += 256)
        advance.advance (moved, (size_t) juce::jmin (256, 10007 - done));

    EXPECT_EQ (lfoPhaseOf (moved), lfoPhaseOf (processed));
    EXPECT_EQ (PhaserInsides::stepCounter (moved), PhaserInsides::stepCounter (processed));
    advance.finish (moved);

    auto a = noise (6000, 5), b = a;
    run (processed, a, 0, 6000, 100);
    run (moved, b, 0, 6000, 100);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 6000; ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i))
                << "channel " << c << ", sample " << i << ", settled after " << settledAfter << " blocks";
}

INSTANTIATE_TEST_SUITE_P (
    Changes, FrameworkPhaserSettling,
    ::testing::Values (SettleCase { "Rate", 44100.0, [] (FrameworkPhaser& p) { p.setRate (0.93f); } },
                       SettleCase { "Depth", 44100.0, [] (FrameworkPhaser& p) { p.setDepth (0.1f); } },
                       SettleCase { "Mix", 44100.0, [] (FrameworkPhaser& p) { p.setMix (0.05f); } },
                       SettleCase { "AllAt8k", 8000.0,
                                    [] (FrameworkPhaser& p) { p.setRate (0.02f); p.setDepth (1.0f); p.setMix (0.5f); } },
                       SettleCase { "AllAt384k", 384000.0,
                                    [] (FrameworkPhaser& p) { p.setRate (1.0f); p.setDepth (0.0f); p.setMix (0.0f); } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The phaser's map of its LFO onto the stages' cutoff, and how a stage rings: what the
// chain's memory length takes from the phaser (Phaser::decaySamples).

class FrameworkPhaserCutoffs : public ::testing::TestWithParam<double> {};

TEST_P (FrameworkPhaserCutoffs, TheLfoSweepsTheStagesBetweenTheEndsOfTheMap)
{
    // With the centre at one end of the map and full depth, the LFO holds the stages at
    // that end for half of each period: its extremes are the map's ends.
    const auto sampleRate = GetParam();
    const auto top = juce::jmin (PhaserInsides::highestCutoffHz, 0.49 * sampleRate);

    for (const auto atBottom : { true, false })
    {
        FrameworkPhaser phaser;
        phaser.prepare (stereoSpec (sampleRate));
        phaser.setRate (50.0f);
        phaser.setDepth (1.0f);
        phaser.setCentreFrequency (atBottom ? (float) PhaserInsides::lowestCutoffHz : (float) top);
        runSilence (phaser, (int) (0.1 * sampleRate));

        auto lowest = std::numeric_limits<float>::max(), highest = 0.0f;

        for (int i = 0; i < (int) (sampleRate / 25.0); ++i)
        {
            runSilence (phaser, 1, 1);

            for (int n = 0; n < PhaserInsides::numStages; ++n)
            {
                const auto cutoff = PhaserInsides::stage (phaser, n).getCutoffFrequency();
                lowest = juce::jmin (lowest, cutoff);
                highest = juce::jmax (highest, cutoff);
            }
        }

        if (atBottom)
            EXPECT_FLOAT_EQ (lowest, (float) PhaserInsides::lowestCutoffHz) << "the slowest the stages ring";
        else
            EXPECT_FLOAT_EQ (highest, (float) top);

        EXPECT_GE (lowest, (float) PhaserInsides::lowestCutoffHz * 0.999999f);
        EXPECT_LE (highest, (float) top * 1.000001f);
    }
}

TEST_P (FrameworkPhaserCutoffs, EachStageRingsAsAOnePoleLoop)
{
    // A stage's impulse response falls by its pole (1 - g) / (1 + g) every sample,
    // g = tan (pi fc / fs): the loop gain the decay length is computed with.
    const auto sampleRate = GetParam();
    FrameworkPhaser phaser;
    phaser.prepare (stereoSpec (sampleRate));
    ASSERT_EQ (PhaserInsides::stageCount (phaser), PhaserInsides::numStages);

    auto& stage = PhaserInsides::stage (phaser, PhaserInsides::numStages - 1);
    stage.setCutoffFrequency ((float) PhaserInsides::lowestCutoffHz);
    stage.reset();

    const auto g = std::tan (juce::MathConstants<double>::pi * PhaserInsides::lowestCutoffHz / sampleRate);
    const auto pole = (1.0 - g) / (1.0 + g);
    auto previous = (double) stage.processSample (0, 1.0f);

    for (int i = 1; i < 2000; ++i)
    {
        const auto y = (double) stage.processSample (0, 0.0f);

        if (i > 1)
            ASSERT_NEAR (y / previous, pole, 2.0e-6) << "sample " << i;

        previous = y;
    }
}

INSTANTIATE_TEST_SUITE_P (SampleRates, FrameworkPhaserCutoffs, ::testing::Values (8000.0, 44100.0, 192000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param); });

//==============================================================================
// The framework reverb against a plain reverb built from the loops GloamReverb copied.

namespace
{
    /** Eight parallel feedback combs and four all-passes in series per channel, as
        GloamReverb::FrameworkLoops describes the framework's, without damping, without
        input or output gains and without rounding guards: the impulse response the
        framework's must be a scaled copy of. */
    class PlainReverb
    {
    public:
        PlainReverb (double sampleRate, float roomSize)
            : feedback (Loops::combFeedback (roomSize))
        {
            for (int c = 0; c < 2; ++c)
            {
                for (const auto length : Loops::combLengthsAt44k)
                    combs[c].push_back (Loop (Loops::lengthAt (length, c, sampleRate)));

                for (const auto length : Loops::allPassLengthsAt44k)
                    allPasses[c].push_back (Loop (Loops::lengthAt (length, c, sampleRate)));
            }
        }

        /** One sample of input (both channels get it) to one sample of each channel. */
        std::array<double, 2> process (double input)
        {
            std::array<double, 2> out {};

            for (int c = 0; c < 2; ++c)
            {
                for (auto& comb : combs[c])
                {
                    const auto delayed = comb.read();
                    comb.write (input + delayed * feedback);
                    out[(size_t) c] += delayed;
                }

                for (auto& allPass : allPasses[c])
                {
                    const auto delayed = allPass.read();
                    allPass.write (out[(size_t) c] + delayed * Loops::allPassFeedback);
                    out[(size_t) c] = delayed - out[(size_t) c];
                }
            }

            return out;
        }

    private:
        using Loops = GloamReverb::FrameworkLoops;

        struct Loop
        {
            explicit Loop (int length) : buffer ((size_t) length, 0.0) {}
            double read() const { return buffer[index]; }
            void write (double value) { buffer[index] = value; index = (index + 1) % buffer.size(); }

            std::vector<double> buffer;
            size_t index = 0;
        };

        double feedback;
        std::array<std::vector<Loop>, 2> combs, allPasses;
    };
}

class FrameworkReverbLoops : public ::testing::TestWithParam<double> {};

TEST_P (FrameworkReverbLoops, AreTheOnesGloamReverbCopied)
{
    // An impulse into the framework reverb, fully wet, without damping or dry signal:
    // every echo of every comb and all-pass, over several trips round the longest loops,
    // must fall where the plain reverb puts it, at the level its feedback gives it.
    const auto sampleRate = GetParam();
    using Loops = GloamReverb::FrameworkLoops;
    const auto longest = Loops::lengthAt (Loops::longestComb(), 1, sampleRate);
    const auto numSamples = 6 * longest;

    for (const auto roomSize : { 0.2f, 0.36f, 1.0f })
    {
        GloamReverb reverb;
        juce::Reverb::Parameters settings;
        settings.roomSize = roomSize;
        settings.damping = 0.0f;
        settings.wetLevel = 1.0f / 3.0f;
        settings.dryLevel = 0.0f;
        settings.width = 1.0f;
        reverb.processor.setParameters (settings);
        reverb.prepare (stereoSpec (sampleRate, numSamples));   // settles the framework's smoothing

        // Large enough that the framework's guard against denormals (a grid of 2^-27)
        // is far below the tolerance.
        constexpr float impulseLevel = 100.0f;
        juce::AudioBuffer<float> buffer (2, numSamples);
        buffer.clear();
        buffer.setSample (0, 0, impulseLevel / 2.0f);
        buffer.setSample (1, 0, impulseLevel / 2.0f);
        juce::dsp::AudioBlock<float> block (buffer);
        reverb.processor.process (juce::dsp::ProcessContextReplacing<float> (block));

        PlainReverb plain (sampleRate, roomSize);
        std::vector<std::array<double, 2>> expected;

        for (int i = 0; i < numSamples; ++i)
            expected.push_back (plain.process (i == 0 ? impulseLevel : 0.0));

        // The framework's input and wet gains scale the whole response: take the scale
        // from the first echo (the shortest comb, left).
        const auto first = Loops::lengthAt (Loops::combLengthsAt44k[0], 0, sampleRate);
        ASSERT_NE (expected[(size_t) first][0], 0.0);
        ASSERT_EQ (buffer.getSample (0, first - 1), 0.0f) << "nothing before the first echo";
        const auto scale = buffer.getSample (0, first) / expected[(size_t) first][0];
        ASSERT_GT (scale, 0.0);

        const auto tolerance = 1.0e-4 * scale * impulseLevel;
        const auto what = "room size " + std::to_string (roomSize);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
                ASSERT_NEAR (buffer.getSample (c, i), scale * expected[(size_t) i][(size_t) c], tolerance)
                    << what << ", channel " << c << ", sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (SampleRates, FrameworkReverbLoops,
                          // 50715 Hz: a rate where the lengths scaled in floating point
                          // are a sample short of the framework's integer arithmetic.
                          ::testing::Values (8000.0, 22050.0, 44100.0, 47999.9, 48000.0, 50715.0, 96000.0, 384000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param); });
