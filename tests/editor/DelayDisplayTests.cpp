// The echo picture: bars for the delay time and feedback, and the picture following
// the parameters.

#include "EditorFixture.h"
#include "editor/DelayDisplay.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using namespace EditorTestSupport;

    TEST (DelayDrawing, EchoBarsFollowTimeAndFeedback)
    {
        const juce::Rectangle<int> bounds (0, 0, 360, 80);
        // The bounds less 10 pixels on each side. The inner width stands for 4000 ms.
        const auto innerLeft = 10.0f, innerWidth = 340.0f, innerHeight = 60.0f;

        // The first echo has full height whatever the feedback, so feedback 0 still gives one bar.
        EXPECT_EQ (DelayDisplay::echoBars (375.0f, 0.0f, bounds).size(), 1u);
        // Here the height limit ends the row, not the axis: 0.99^458 is just above 0.01 and
        // 0.99^459 below it, which makes 459 bars, the last at only 918 ms.
        EXPECT_EQ (DelayDisplay::echoBars (2.0f, 0.99f, bounds).size(), 459u);

        // Here the axis ends the row: a third echo would lie at 6000 ms, though its height of 0.25
        // would be enough.
        const auto longEchoes = DelayDisplay::echoBars (2000.0f, 0.5f, bounds);
        ASSERT_EQ (longEchoes.size(), 2u);
        EXPECT_FLOAT_EQ (longEchoes[0].getX(), innerLeft + innerWidth / 2.0f);
        EXPECT_FLOAT_EQ (longEchoes[1].getX(), innerLeft + innerWidth) << "4000 ms lies on the right edge";

        const auto bars = DelayDisplay::echoBars (375.0f, 0.5f, bounds);
        ASSERT_EQ (bars.size(), 7u); // heights 1, 0.5 ... 0.015625; the next would be below 0.01

        for (size_t n = 0; n < bars.size(); ++n)
        {
            EXPECT_NEAR (bars[n].getHeight(), innerHeight * std::pow (0.5f, (float) n), 1e-4f) << n;
            EXPECT_NEAR (bars[n].getCentreY(), 40.0f, 1e-4f) << "centred on the middle line";
            // A bar's left edge marks its time, and bar 0 is already one delay time in: 10 + 375 /
            // 4000 * 340 = 41.875.
            EXPECT_NEAR (bars[n].getX(), innerLeft + 375.0f * (float) (n + 1) / 4000.0f * innerWidth, 1e-3f);
            EXPECT_EQ (bars[n].getWidth(), 5.0f);
        }

        // A height of 20 less both margins leaves nothing, so the bars are flat, not negative.
        for (const auto& bar : DelayDisplay::echoBars (100.0f, 0.9f, { 0, 0, 360, 20 }))
            EXPECT_EQ (bar.getHeight(), 0.0f);
    }

    TEST_F (EditorTest, DelayPictureFollowsTheParameters)
    {
        auto* display = findOne<DelayDisplay> (window());
        // Counts the steps from dark to lit along the middle row. Every bar is centred on that
        // row, so low ones are met too, and a bar several pixels wide counts once.
        const auto countBars = [display]
        {
            const auto image = display->createComponentSnapshot (display->getLocalBounds(), true, 1.0f);
            const auto y = display->getHeight() / 2;
            int bars = 0;
            bool inside = false;

            for (int x = 0; x < image.getWidth(); ++x)
            {
                // The faintest echo, at mix 0, has an alpha of about 76, well above this
                // threshold.
                const auto lit = image.getPixelAt (x, y).getAlpha() > 40;
                bars += (lit && ! inside) ? 1 : 0;
                inside = lit;
            }

            return bars;
        };

        setParameter ("DelayFeedback", 0.0f);
        setParameter ("DelayTime", 1000.0f);
        EXPECT_EQ (countBars(), 2) << "dry bar and one echo";

        setParameter ("DelayFeedback", 0.9f);
        EXPECT_EQ (countBars(), 5) << "the axis holds echoes at 1, 2, 3 and 4 seconds";

        // Mix sets the echoes' opacity, not the dry bar's.
        const auto echoAlpha = [display]
        {
            const auto image = display->createComponentSnapshot (display->getLocalBounds(), true, 1.0f);
            // The echo at 1000 ms starts at x = 10 + 85 = 95 and is five pixels wide, so x = 97 is
            // its middle. This holds only while DelayTime keeps the value set above.
            return image.getPixelAt (10 + (int) std::lround (340.0 / 4.0) + 2, display->getHeight() / 2).getAlpha();
        };

        // No messages are run before the snapshot, so the picture must show the new mix without
        // waiting for a tick of the clock.
        setParameter ("DelayMix", 0.0f);
        EXPECT_NEAR (echoAlpha(), 0.3 * 255, 3);
        setParameter ("DelayMix", 1.0f);
        EXPECT_EQ (echoAlpha(), 255);
    }
}
