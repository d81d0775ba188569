// The smooth oscillator's definition (source/voice/SmoothOscillator.h): what it adds to
// the plain oscillator, checked against the literal reference, its merged forms, its
// behaviour at the edges of the sample rates, and the aliasing and harmonic goals.

#include "AliasingGoals.h"
#include "SingleOscillator.h"
#include "reference/ReferenceSmoothOscillator.h"
#include "voice/SmoothOscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <tuple>

namespace
{
    const float shapes[] { 0.0f, 0.001f, 0.2f, 0.5f, 0.8f, 0.999f, 1.0f };

    class SmoothOscillatorAtRate : public ::testing::TestWithParam<double> {};
}

// Every note whose period is at least 4 samples (above that the definition corrects
// only the nearest occurrence of each corner), from several starting phases.
TEST_P (SmoothOscillatorAtRate, MatchesTheLiteralDefinition)
{
    const auto sampleRate = GetParam();
    std::mt19937 random (7);

    for (int note = 0; note <= 127; note += 9)
    {
        const auto increment = SingleOscillator::incrementForNote (note, sampleRate);

        if (SmoothOscillator::twoPi / increment < 4.0f)
            continue;

        for (const auto shape : shapes)
        {
            SCOPED_TRACE ("note " + std::to_string (note) + ", shape " + std::to_string (shape));
            ReferenceSmoothOscillator reference (std::uniform_real_distribution<float> (0.0f, 6.28f) (random),
                                                 increment, shape);
            double worst = 0.0;

            for (int n = 0; n < 6000; ++n)
            {
                const auto phase = reference.getPhase();
                ASSERT_EQ (SmoothOscillator::plainValue (SmoothOscillator::saw (phase), shape), reference.plain());
                worst = std::max (worst, std::abs ((double) SmoothOscillator::value (phase, increment, shape) - reference.smooth()));
                reference.advance();
            }

            // The float polynomials' rounding, a few parts in 10^7 of full scale.
            EXPECT_LT (worst, 2e-6);
        }
    }
}

// Zero increments (the unused lanes of a kernel), notes above half the sample rate and
// increments of more than a period per sample (where the phase runs away) stay finite
// and bounded.
TEST_P (SmoothOscillatorAtRate, StaysFiniteAndBoundedForAnyIncrement)
{
    const auto sampleRate = GetParam();
    const float increments[] { 0.0f, SingleOscillator::incrementForNote (0, sampleRate),
                               SingleOscillator::incrementForNote (127, sampleRate),
                               3.0f, 3.1415927f, 4.0f, 6.2831855f, 9.0f };

    for (const auto increment : increments)
    {
        for (const auto shape : shapes)
        {
            SCOPED_TRACE ("increment " + std::to_string (increment) + ", shape " + std::to_string (shape));
            auto phase = 0.0f;
            auto worst = 0.0f;

            for (int n = 0; n < 20000; ++n)
            {
                const auto v = SmoothOscillator::value (phase, increment, shape);
                ASSERT_TRUE (std::isfinite (v)) << "sample " << n;
                worst = std::max (worst, std::abs (v));

                if (increment == 0.0f)
                    ASSERT_EQ (v, SmoothOscillator::plainValue (SmoothOscillator::saw (phase), shape));

                phase += increment;

                if (phase > SmoothOscillator::twoPi)
                    phase -= SmoothOscillator::twoPi;
            }

            EXPECT_LE (worst, 2.5f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, SmoothOscillatorAtRate, ::testing::Values (8000.0, 44100.0, 96000.0, 384000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });

// The kernels compute one polynomial for both jumps and one for both kinks wherever
// mergedFormsHold says they may; they must then agree with the corner-by-corner sum.
TEST (SmoothOscillatorMergedForms, EqualTheSeparateFormsBitForBitWhereTheyHold)
{
    using namespace SmoothOscillator;
    std::mt19937 random (11);
    std::uniform_real_distribution<float> phases (0.0f, twoPi);
    std::uniform_real_distribution<float> logIncrements (std::log (1e-5f), std::log (3.0f));
    std::uniform_int_distribution<int> shapeSteps (0, 100);
    int held = 0;

    for (int draw = 0; draw < 2000000; ++draw)
    {
        const auto increment = std::exp (logIncrements (random));
        const auto shape = (float) shapeSteps (random) * 0.01f;  // the parameter's steps
        const auto rate = rateOf (increment);

        if (! mergedFormsHold (shape, rate))
            continue;

        ++held;
        const auto s = saw (phases (random));
        ASSERT_EQ (mergedCorrection (s, shape, rate), correction (s, shape, rate))
            << "s " << s << ", increment " << increment << ", shape " << shape;
    }

    EXPECT_GT (held, 1000000);

    // They serve the common cases: every shape at C5 (whose kinks go uncorrected), and
    // at C7 0 and 1 and every shape from 0.2 to 0.8.
    for (int step = 0; step <= 100; ++step)
    {
        const auto shape = (float) step * 0.01f;
        EXPECT_TRUE (mergedFormsHold (shape, rateOf (SingleOscillator::incrementForNote (72, 44100.0)))) << shape;

        if (step == 0 || step == 100 || (step >= 20 && step <= 80))
            EXPECT_TRUE (mergedFormsHold (shape, rateOf (SingleOscillator::incrementForNote (96, 44100.0)))) << shape;
    }
}

namespace
{
    class SmoothOscillatorGoals : public ::testing::TestWithParam<std::tuple<int, float>> {};
}

// One oscillator, one second of a steady note at 44.1 kHz, the scalar definition
// against the plain oscillator.
TEST_P (SmoothOscillatorGoals, CutsTheAliasingAndKeepsTheHarmonics)
{
    constexpr double sampleRate = 44100.0;
    constexpr int numSamples = 44100;
    const auto [note, shape] = GetParam();
    const auto increment = SingleOscillator::incrementForNote (note, sampleRate);

    AliasingGoals::expectMet (SingleOscillator::render (SingleOscillator::Kind::plain, increment, shape, numSamples),
                              SingleOscillator::render (SingleOscillator::Kind::smooth, increment, shape, numSamples),
                              SingleOscillator::fundamentalHz (increment, sampleRate), sampleRate);
}

INSTANTIATE_TEST_SUITE_P (Table, SmoothOscillatorGoals,
                          ::testing::Combine (::testing::ValuesIn (AliasingGoals::notes),
                                              ::testing::ValuesIn (AliasingGoals::shapes)),
                          [] (const auto& info)
                          {
                              const auto note = std::get<0> (info.param);
                              const auto shape = std::get<1> (info.param);
                              return "Note" + std::to_string (note) + "Shape" + std::to_string ((int) std::lround (shape * 100));
                          });
