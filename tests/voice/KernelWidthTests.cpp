// The kernel's body at the widest register width the shipped kernels use (sixteen
// lanes, as AVX-512 runs it), compiled here over the portable vector operations, so
// that its lane, tile and group arithmetic at that width runs on every machine, also
// where the processor has no AVX-512. It must keep every phase to the bit and sound
// like the four-lane portable kernel but for the order of the unison sums: plain, and
// with smooth oscillators in each form of their corrections (the sparse form's tiles
// and marked lanes are four times as wide), and while crossing between the two.

// Sixteen-lane generic vectors are passed by value between inline functions of this
// file only; the ABI note about them does not concern it.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "voice/SuperSawKernel.h"
#include "voice/SuperSawKernelPortable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>

namespace
{
    using Wide = PortableKernelOps<16>;
}

#include "voice/SuperSawKernelBody.h"

#include <gtest/gtest.h>

namespace
{
    enum class Oscillators
    {
        plain,
        smooth,
        crossing  // the correction's weight rising from 0 to 1 over the render
    };

    struct WidthCase
    {
        const char* name;
        int oscillators;
        float shape;
        bool swept;
        float resonance;
        float noteHz = 220.0f;
        Oscillators kind = Oscillators::plain;
    };

    class KernelWidth : public ::testing::TestWithParam<WidthCase> {};

    TEST_P (KernelWidth, SixteenLanesKeepThePhasesAndTheSoundOfFour)
    {
        const auto& c = GetParam();
        constexpr double sampleRate = 48000.0;
        constexpr float twoPi = 6.2831855f;
        std::mt19937 random (7);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        SuperSawKernel::OscillatorLanes narrowLanes, wideLanes;

        for (int i = 0; i < c.oscillators; ++i)
        {
            const auto w = c.oscillators > 1 ? (float) i / (float) (c.oscillators - 1) : 0.5f;
            const auto gain = 3.0f / std::sqrt ((float) c.oscillators + 4.0f);
            narrowLanes.phase[i] = (float) i / (float) c.oscillators * twoPi;
            narrowLanes.increment[i] = (float) (c.noteHz * (0.97 + 0.06 * unit (random)) / sampleRate) * twoPi;
            narrowLanes.gainLeft[i] = gain * (1.0f - w);
            narrowLanes.gainRight[i] = gain * w;
        }

        SuperSawKernel::updateSmoothRates (narrowLanes);
        wideLanes = narrowLanes;

        SuperSawKernel::ChunkSettings settings;
        settings.numOscillators = c.oscillators;
        settings.shape = c.shape;
        settings.cutoffHz = 800.0f;
        settings.sweepOctaves = c.swept ? 4.0f : 0.0f;
        settings.cutoffLimitHz = (float) (sampleRate * 0.49);
        settings.sampleRate = sampleRate;
        settings.r2 = 1.0f / c.resonance;
        settings.cutoffIsSwept = c.swept;
        SuperSawKernel::fixedCoefficients (settings.cutoffHz, sampleRate, settings.r2, settings.g, settings.h);
        settings.drive = 0.75f;
        settings.velocityGain = 0.06f;
        settings.smooth = c.kind == Oscillators::smooth;
        alignas (64) float weights[SuperSawKernel::chunkSize];
        settings.correctionWeight = c.kind == Oscillators::crossing ? weights : nullptr;

        // The plain oscillators beside the others, to show that they differ from them.
        auto plainSettings = settings;
        plainSettings.smooth = false;
        plainSettings.correctionWeight = nullptr;
        auto plainLanes = narrowLanes;

        SuperSawKernel::FilterMemory narrowMemory, wideMemory, plainMemory;
        alignas (64) float amp[SuperSawKernel::chunkSize], filter[SuperSawKernel::chunkSize];
        std::vector<float> narrowLeft (4096), narrowRight (4096), wideLeft (4096), wideRight (4096);
        std::vector<float> plainLeft (4096), plainRight (4096);

        // Chunks of every length, so that partial tiles and partial groups are covered.
        int position = 0;

        for (int call = 0; position < 4096 - SuperSawKernel::chunkSize; ++call)
        {
            const auto length = 1 + (call * 37) % SuperSawKernel::chunkSize;

            for (int k = 0; k < SuperSawKernel::chunkSize; ++k)
            {
                amp[k] = 1.0f;
                filter[k] = 0.5f + 0.5f * std::sin (0.001f * (float) (position + k));
                weights[k] = std::min (1.0f, (float) (position + k) / 4096.0f);
            }

            SuperSawKernel::renderPortable (narrowLanes, narrowMemory, settings, amp, filter,
                                            narrowLeft.data() + position, narrowRight.data() + position, length);
            KernelBody<Wide>::render (wideLanes, wideMemory, settings, amp, filter,
                                      wideLeft.data() + position, wideRight.data() + position, length);
            SuperSawKernel::renderPortable (plainLanes, plainMemory, plainSettings, amp, filter,
                                            plainLeft.data() + position, plainRight.data() + position, length);

            ASSERT_EQ (std::memcmp (narrowLanes.phase, wideLanes.phase, sizeof (narrowLanes.phase)), 0)
                << "phases differ after call " << call;
            position += length;
        }

        double signal = 0.0, difference = 0.0, largestDifference = 0.0, fromPlain = 0.0;

        for (int k = 0; k < position; ++k)
        {
            for (const auto& [a, b, plain] : { std::tuple { narrowLeft[(size_t) k], wideLeft[(size_t) k], plainLeft[(size_t) k] },
                                               std::tuple { narrowRight[(size_t) k], wideRight[(size_t) k], plainRight[(size_t) k] } })
            {
                signal += (double) a * a;
                difference += ((double) a - b) * ((double) a - b);
                largestDifference = std::max (largestDifference, std::abs ((double) a - b));
                fromPlain += ((double) a - plain) * ((double) a - plain);
            }
        }

        ASSERT_GT (signal, 0.0);
        const auto decibelsBelow = 10.0 * std::log10 (signal / std::max (difference, 1e-300));
        EXPECT_GT (decibelsBelow, 100.0) << "largest sample difference " << largestDifference;

        // The corrections are there: the smooth oscillators differ from the plain ones by
        // far more than the two widths differ from each other.
        if (c.kind == Oscillators::plain)
            EXPECT_EQ (fromPlain, 0.0);
        else
            EXPECT_LT (10.0 * std::log10 (signal / fromPlain), 60.0);
    }

    INSTANTIATE_TEST_SUITE_P (Cases, KernelWidth,
        ::testing::Values (WidthCase { "FourSawsFixedCutoff", 4, 0.0f, false, 1.0f },
                           WidthCase { "ThirteenShapedSwept", 13, 0.5f, true, 2.0f },
                           WidthCase { "ThirtyThreeSquaresResonant", 33, 1.0f, true, 4.0f },
                           WidthCase { "SixtyFourSawsSwept", 64, 0.0f, true, 1.0f },
                           WidthCase { "SixtyFourShapedFixed", 64, 0.3f, false, 3.0f },
                           // Smooth: the sparse form at long periods, unshaped and shaped.
                           WidthCase { "SmoothSixtyFourSawsLongPeriods", 64, 0.0f, true, 1.0f, 220.0f, Oscillators::smooth },
                           WidthCase { "SmoothThirteenShapedLongPeriods", 13, 0.5f, false, 2.0f, 220.0f, Oscillators::smooth },
                           // The dense forms: the merged ones with and without the kinks,
                           // the separate one where the kinks near the jumps and at periods
                           // under 8 samples, the wrap alone unshaped.
                           WidthCase { "SmoothThirtyThreeShapedHighNotes", 33, 0.5f, true, 1.0f, 2500.0f, Oscillators::smooth },
                           WidthCase { "SmoothTwentySquaresHighNotes", 20, 1.0f, false, 1.0f, 2500.0f, Oscillators::smooth },
                           WidthCase { "SmoothSixtyFourNearlySquareTopNotes", 64, 0.97f, true, 2.0f, 7000.0f, Oscillators::smooth },
                           WidthCase { "SmoothNineSawsTopNotes", 9, 0.0f, false, 1.0f, 7000.0f, Oscillators::smooth },
                           // Crossing: the weighted separate form.
                           WidthCase { "CrossingSixtyFourShaped", 64, 0.3f, true, 1.0f, 220.0f, Oscillators::crossing },
                           WidthCase { "CrossingTwentyShapedHighNotes", 20, 0.6f, false, 3.0f, 3000.0f, Oscillators::crossing }),
        [] (const auto& info) { return std::string (info.param.name); });
}
