// The output scope: silence, a constant signal, the picture frozen without new samples,
// and quiet signals enlarged.

#include "EditorTestSupport.h"
#include "editor/WaveformDisplay.h"
#include "processor/ScopeBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    using namespace EditorTestSupport;

    TEST (ScopeDrawing, SilenceIsAVerticalLineDownTheMiddle)
    {
        ScopeBuffer scope;
        WaveformDisplay display (scope);
        display.setBounds (0, 0, 200, 583);
        display.timerCallback();

        const auto points = pathPoints (WaveformDisplay::tracePath (scope.readout.data(), ScopeBuffer::capacity, { 0, 0, 200, 500 }));
        // The path holds one starting point ahead of the 512 readout entries, so entry n is found
        // at points[1 + n]. The last entry, 511, lies at 500 * 511 / 512 = 499.02, just above the
        // bottom edge.
        ASSERT_EQ (points.size(), (size_t) ScopeBuffer::capacity + 1);

        for (const auto& p : points)
            EXPECT_EQ (p.x, 100.0f);

        EXPECT_EQ (points.back().y, 500.0f * 511.0f / 512.0f);

        const auto& image = display.getImage();

        for (int y = 10; y < 490; y += 10)
        {
            EXPECT_TRUE (sameColour (image.getPixelAt (100, y), juce::Colours::white, 30)) << y;
            // The picture is transparent apart from the trace, which must stay narrower than 10
            // pixels to either side.
            EXPECT_EQ (image.getPixelAt (90, y).getAlpha(), 0) << y;
            EXPECT_EQ (image.getPixelAt (110, y).getAlpha(), 0) << y;
        }
    }

    TEST (ScopeDrawing, ConstantSignalSwingsLeftToSeventyPercentAndFreezesWithoutNewSamples)
    {
        ScopeBuffer scope;
        WaveformDisplay display (scope);
        display.setBounds (0, 0, 200, 500);

        const std::vector<float> samples (600, 0.25f);
        scope.push (samples.data(), (int) samples.size()); // only 511 fit
        display.timerCallback();

        // Of the 600 samples 89 are dropped, so entry 510 holds the last one kept and entry 511
        // stays 0.
        EXPECT_EQ (scope.readout[510], 0.25f);
        EXPECT_EQ (scope.readout[511], 0.0f);

        const auto points = pathPoints (WaveformDisplay::tracePath (scope.readout.data(), ScopeBuffer::capacity, { 0, 0, 200, 500 }));
        EXPECT_FLOAT_EQ (points[1].x, 100.0f) << "faded in from the top centre";
        // A steady 0.25 is enlarged 0.7 / 0.25 = 2.8 times, which puts the trace at 100 - 70 = 30.
        EXPECT_NEAR (points[1 + 256].x, 30.0f, 1e-3f) << "70 % of the half width to the left at mid-height";
        EXPECT_NEAR (points[1 + 400].x, 30.0f, 1e-3f);
        EXPECT_FLOAT_EQ (points.back().x, 100.0f) << "entry 511 is always 0";

        // Copying a juce::Image shares its pixels, so without createCopy() a redraw into the same
        // image would be compared with itself.
        const auto firstFrame = display.getImage().createCopy();
        EXPECT_TRUE (sameColour (firstFrame.getPixelAt (30, 300), juce::Colours::white, 30));

        display.timerCallback(); // nothing new arrived: the same picture again

        for (int y = 0; y < 500; y += 7)
            for (int x = 0; x < 200; x += 3)
                ASSERT_EQ (display.getImage().getPixelAt (x, y).getARGB(), firstFrame.getPixelAt (x, y).getARGB()) << x << "," << y;

        // Very quiet signals are enlarged 70 times at most.
        const std::vector<float> quiet (100, 0.001f);
        // Filling 70 % would take a gain of 700 here. Held to 70, 0.001 becomes 0.07 and the trace
        // stops at x = 93.
        const auto quietPoints = pathPoints (WaveformDisplay::tracePath (quiet.data(), (int) quiet.size(), { 0, 0, 200, 500 }));
        EXPECT_NEAR (quietPoints[1 + 80].x, 100.0f - 100.0f * 0.07f, 1e-3f);
    }
}
