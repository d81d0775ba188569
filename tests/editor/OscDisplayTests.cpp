// The oscillator picture: the unison strokes and the shape from saw to square.

#include "EditorTestSupport.h"
#include "editor/OscDisplay.h"

#include <gtest/gtest.h>

namespace
{
    using namespace EditorTestSupport;

    TEST (OscillatorDrawing, UnisonStrokesAreStretchedAndShifted)
    {
        constexpr int w = 360;
        const float widths[] { 0.75f, 0.875f, 1.0f, 1.125f };
        const float shifts[] { -30.0f, -15.0f, 0.0f, 15.0f };

        for (int k = 0; k < 4; ++k)
        {
            const auto t = OscDisplay::unisonTransform (k, 4, 0.1f, w);
            EXPECT_NEAR (t.mat00, widths[k], 1e-6f) << k;
            EXPECT_NEAR (t.mat12, shifts[k], 1e-4f) << k;
            EXPECT_EQ (t.mat01, 0.0f);
            EXPECT_EQ (t.mat10, 0.0f);
            EXPECT_EQ (t.mat11, 1.0f);

            // The stretch is about the vertical centre line.
            EXPECT_NEAR (t.mat00 * (w / 2.0f) + t.mat02, w / 2.0f, 1e-4f) << k;
        }

        // No spread: every stroke lies on the unscaled path.
        for (int k = 0; k < 64; ++k)
            EXPECT_TRUE (OscDisplay::unisonTransform (k, 64, 0.0f, w).isIdentity()) << k;
    }

    TEST (OscillatorDrawing, ShapeMorphsSawIntoSquare)
    {
        constexpr int w = 320, h = 100;
        const auto period = w / 8; // eight periods across the width

        const auto saw = pathPoints (OscDisplay::wavePath (0.0f, w, h));
        const auto square = pathPoints (OscDisplay::wavePath (1.0f, w, h));
        ASSERT_EQ (saw.size(), (size_t) w + 1);
        ASSERT_EQ (square.size(), (size_t) w + 1);
        EXPECT_EQ (saw[0], juce::Point<float> (0.0f, h / 2));

        for (int i = 0; i < w; ++i)
        {
            const auto inPeriod = i % period;

            if (inPeriod == 0 || inPeriod == period / 2)
                continue; // the jumps themselves depend on rounding

            const auto& s = square[(size_t) i + 1];
            EXPECT_FLOAT_EQ (s.y, inPeriod < period / 2 ? 80.0f : 20.0f) << i;

            // The saw falls from the lower level (v = +1 at 80 %) to the upper one within each period.
            const auto expectedSaw = 20.0f + 60.0f * (1.0f - (float) inPeriod / (float) period);
            EXPECT_NEAR (saw[(size_t) i + 1].y, expectedSaw, 0.01f) << i;
        }
    }
}
