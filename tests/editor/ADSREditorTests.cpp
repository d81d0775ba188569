// The envelope editors' curves: grid steps, the corners at the ends of the stages, and
// the picture drawn from the parameter store.

#include "EditorFixture.h"
#include "editor/ADSREditor.h"
#include "editor/GloamLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    using namespace EditorTestSupport;

    // One envelope and the grid expected for it. The times in gridSeconds run from left to right,
    // because they are matched with the shape's lines by index.
    struct GridCase
    {
        float a, d, r;
        double step;
        std::vector<double> gridSeconds;
    };

    TEST (EnvelopeDrawing, GridStepsFollowTheTimeSpanAndSkipTheSustainHold)
    {
        // The same size as the curve picture in the envelope editors.
        constexpr int w = 170, h = 90;
        // The hold lasts from a + d to one second later, and lines on its ends are skipped too.
        // With T = 8 and a + d = 3 it spans 3 to 4, so both 3.0 and 4.0 are missing. The line at T
        // itself is left out as well: with T = 1.9 the last one is at 1.8. The second and third
        // rows show the step rising from 0.1 to 0.5 by the time T reaches 2.
        const std::vector<GridCase> cases {
            { 0.0f, 0.0f, 0.0f, 0.1, {} }, // T = 1: everything lies inside the hold
            { 0.25f, 0.2f, 0.45f, 0.1, { 0.0, 0.1, 0.2, 0.3, 0.4, 1.5, 1.6, 1.7, 1.8 } }, // T = 1.9
            { 0.5f, 0.25f, 0.25f, 0.5, { 0.0, 0.5 } },                                   // T = 2
            { 1.0f, 2.0f, 4.0f, 1.0, { 0.0, 1.0, 2.0, 5.0, 6.0, 7.0 } },                 // T = 8
            { 0.0f, 0.0f, 7.0f, 1.0, { 2.0, 3.0, 4.0, 5.0, 6.0, 7.0 } },                 // T = 8, hold at the start
        };

        for (const auto& c : cases)
        {
            const auto shape = ADSREditor::Viewer::computeShape (c.a, c.d, 0.6f, c.r, w, h);
            const auto total = (double) (c.a + c.d + c.r) + 1.0;
            // Pixels per second: 170 / 8 = 21.25 for T = 8, so the line at 5 s falls on (int)
            // 106.25 = 106.
            const auto scale = (float) (w / total);

            EXPECT_EQ (shape.gridStepSeconds, c.step) << "T = " << total;
            // Stops the test on a wrong count, since the loop below would otherwise read past the
            // end of gridX.
            ASSERT_EQ (shape.gridX.size(), c.gridSeconds.size()) << "T = " << total;

            for (size_t i = 0; i < c.gridSeconds.size(); ++i)
                EXPECT_EQ (shape.gridX[i], (int) (scale * (float) c.gridSeconds[i])) << "T = " << total << " line " << i;
        }
    }

    TEST (EnvelopeDrawing, CurveCornersSitAtStageEnds)
    {
        constexpr int w = 170, h = 90;

        struct Case
        {
            float a, d, s, r;
        };

        // The first case has T = 5, so 34 pixels per second and corners at x = 0, 17, 51, 85 and
        // 170. In the second all stages are zero: the first three corners share x = 0 and the hold
        // fills the whole width.
        for (const auto& c : { Case { 0.5f, 1.0f, 0.6f, 2.5f }, Case { 0.0f, 0.0f, 1.0f, 0.0f },
                               Case { 8.0f, 8.0f, 0.0f, 8.0f }, Case { 0.02f, 0.2f, 0.6f, 0.5f } })
        {
            const auto shape = ADSREditor::Viewer::computeShape (c.a, c.d, c.s, c.r, w, h);
            const auto pps = (float) (w / ((double) (c.a + c.d + c.r) + 1.0));
            // Five pixels stay free above and below the curve. For h = 90 and sustain 0.6 this
            // gives 0.4 * 80 + 5 = 37.
            const auto sustainY = (1.0f - c.s) * (h - 10) + 5.0f;

            EXPECT_EQ (shape.corners[0], juce::Point<float> (0.0f, h - 5.0f));
            EXPECT_NEAR (shape.corners[1].x, c.a * pps, 1e-3f);
            EXPECT_EQ (shape.corners[1].y, 5.0f);
            EXPECT_NEAR (shape.corners[2].x, (c.a + c.d) * pps, 1e-3f);
            EXPECT_FLOAT_EQ (shape.corners[2].y, sustainY);
            EXPECT_NEAR (shape.corners[3].x - shape.corners[2].x, pps, 1e-3f) << "the hold is one second long";
            EXPECT_FLOAT_EQ (shape.corners[3].y, sustainY);
            EXPECT_EQ (shape.corners[4], juce::Point<float> ((float) w, h - 5.0f)) << "release ends at the right edge";
        }

        // Sustain 1 at the top, 0 at the bottom.
        EXPECT_EQ (ADSREditor::Viewer::computeShape (0.1f, 0.1f, 1.0f, 0.1f, w, h).corners[2].y, 5.0f);
        EXPECT_EQ (ADSREditor::Viewer::computeShape (0.1f, 0.1f, 0.0f, 0.1f, w, h).corners[2].y, h - 5.0f);
    }

    TEST_F (EditorTest, EnvelopeViewerDrawsGridAndCurveFromTheStore)
    {
        // These times give T = 8 with the hold from 3 to 4 s, so the pixel checks below can rely
        // on one line per second outside the hold.
        setParameter ("Amplitude.Attack", 1.0f);
        setParameter ("Amplitude.Decay", 2.0f);
        setParameter ("Amplitude.Sustain", 0.5f);
        setParameter ("Amplitude.Release", 4.0f);

        auto* viewer = findOne<ADSREditor::Viewer> (*envelope ("Amp Env"));
        const auto image = viewer->createComponentSnapshot (viewer->getLocalBounds(), true, 1.0f);
        const auto shape = ADSREditor::Viewer::computeShape (1.0f, 2.0f, 0.5f, 4.0f, viewer->getWidth(), viewer->getHeight());

        // Grid lines are grey, the gaps between them black.
        for (const auto x : shape.gridX)
            if (x > 0)
                EXPECT_GT (brightness (image.getPixelAt (x, 2)), 0.1f) << x;

        // 1.5 s lies between the lines at 1 and 2 s. Row 2 is above the curve, whose highest
        // corner is at y = 5.
        EXPECT_TRUE (sameColour (image.getPixelAt ((int) (1.5f * shape.pixelsPerSecond), 2), juce::Colours::black));

        // The sustain hold is a horizontal accent line half way between the margins.
        const auto holdMiddleX = (int) (3.5f * shape.pixelsPerSecond);
        const auto sustainY = (int) std::lround (shape.corners[2].y);
        EXPECT_TRUE (sameColour (image.getPixelAt (holdMiddleX, sustainY), accentColour, 60));
        // Six pixels below the hold line there is only background, as no grid lines are drawn
        // within the hold.
        EXPECT_TRUE (sameColour (image.getPixelAt (holdMiddleX, sustainY + 6), juce::Colours::black));
    }
}
