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

            // The tables' fit (6e-7 of a unit jump, the jumps up to 2) and the float
            // evaluation's rounding.
            EXPECT_LT (worst, 3e-6);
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

// The residuals' tables (fitted offline, committed in SmoothOscillator.h) against the
// kernel's own integrals, on every segment: a table that no longer fits its kernel,
// or a kernel changed without its tables, fails here.
TEST (SmoothOscillatorTables, FitTheKernelsIntegralsOnEverySegment)
{
    using namespace SmoothOscillator;
    double worstStep = 0.0, worstRamp = 0.0;

    for (int j = -reach; j < reach; ++j)
    {
        for (int i = 0; i <= 64; ++i)
        {
            const auto f = (float) i / 64.0f;
            const auto x = (double) j + (double) f;
            const auto step = ReferenceSmoothOscillator::stepResponse (x) - (j >= 0 ? 1.0 : 0.0);
            const auto ramp = ReferenceSmoothOscillator::rampResponse (x) - std::max (x, 0.0);
            worstStep = std::max (worstStep, std::abs ((double) segment (stepTable, j, f) - step));
            worstRamp = std::max (worstRamp, std::abs ((double) segment (rampTable, j, f) - ramp));
        }
    }

    // The fits are good to 6e-7; float rounding of the tables and of the evaluation adds a
    // few parts in 10^8.
    EXPECT_LT (worstStep, 7e-7);
    EXPECT_LT (worstRamp, 7e-7);

    // The residuals vanish at the ends of the reach and the step's jumps by 1 at the corner.
    EXPECT_NEAR (segment (stepTable, -reach, 0.0f), 0.0f, 1e-6f);
    EXPECT_NEAR (segment (stepTable, reach - 1, 1.0f), 0.0f, 1e-6f);
    EXPECT_NEAR (segment (stepTable, -1, 1.0f) - segment (stepTable, 0, 0.0f), 1.0f, 1e-6f);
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
