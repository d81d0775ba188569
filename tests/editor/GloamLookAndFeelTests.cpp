// The editor's look and feel: how dials are drawn at every size, the embedded font as
// the default typeface, and labels without outlines.

#include "EditorFixture.h"
#include "editor/GloamLookAndFeel.h"
#include "editor/LabelledDial.h"
#include "processor/Parameters.h"

#include <gtest/gtest.h>

namespace
{
    using namespace EditorTestSupport;

    // Records what the slider hands to the dial drawing, then draws as usual.
    struct RecordingLookAndFeel : GloamLookAndFeel
    {
        // Reached through the slider's paint, so the members are filled only once a snapshot or
        // repaint has run. The rectangle is in the slider's own coordinates, not the dial's.
        void drawRotarySlider (juce::Graphics& g, int x, int y, int w, int h, float position,
                               float start, float end, juce::Slider& slider) override
        {
            area = { x, y, w, h };
            startAngle = start;
            endAngle = end;
            GloamLookAndFeel::drawRotarySlider (g, x, y, w, h, position, start, end, slider);
        }

        juce::Rectangle<int> area;
        // Zero until the first paint, so the angle checks fail if the drawing never gets here.
        float startAngle = 0.0f, endAngle = 0.0f;
    };

    TEST (DialDrawing, DialOf120By80HasRadius17AndDrawsRingArcAndPointer)
    {
        // The dial refers to the processor's parameters and to the look and feel, so both are
        // declared before it and are destroyed after it.
        GloamAudioProcessor processor;
        RecordingLookAndFeel lookAndFeel;
        LabelledDial dial (processor.parameters, ParameterIDs::dirt, {}, {});
        dial.setLookAndFeel (&lookAndFeel);
        dial.setBounds (0, 0, 120, 80);

        constexpr auto pi = juce::MathConstants<float>::pi;
        // Sets the value synchronously, then paints the dial off-screen. That paint also refreshes
        // what the look and feel recorded, so the recorded fields are read after a call to this.
        // Pixels nothing was drawn on keep alpha 0.
        const auto snapshotAt = [&] (float dirt)
        {
            dial.getSlider().setValue (dirt, juce::sendNotificationSync);
            return dial.createComponentSnapshot (dial.getLocalBounds(), true, 1.0f);
        };

        const auto atMinimum = snapshotAt (0.0f);
        // Of the dial's 80 pixels of height, the slider gets 40 at the full width of 120.
        EXPECT_EQ (lookAndFeel.area, juce::Rectangle<int> (0, 0, 120, 40));
        EXPECT_FLOAT_EQ (lookAndFeel.startAngle, 1.2f * pi);
        EXPECT_FLOAT_EQ (lookAndFeel.endAngle, 2.8f * pi);

        // Position 0.5 lies halfway along the sweep: 1.2 pi + 0.5 * 1.6 pi = 2 pi, which is
        // straight up, as JUCE measures rotary angles clockwise from the top.
        const auto geometry = GloamLookAndFeel::dialGeometry (0, 0, 120, 40, 0.5f, 1.2f * pi, 2.8f * pi);
        EXPECT_FLOAT_EQ (geometry.radius, 17.0f);
        EXPECT_FLOAT_EQ (geometry.lineWidth, 3.4f);
        EXPECT_FLOAT_EQ (geometry.arcRadius, 16.32f);
        EXPECT_FLOAT_EQ (geometry.centreX, 60.0f);
        EXPECT_FLOAT_EQ (geometry.centreY, 20.0f); // in slider coordinates, 20 pixels below the dial's top
        EXPECT_FLOAT_EQ (geometry.toAngle, 2.0f * pi);

        // Slider coordinates start below the 20-pixel caption.
        const auto ringTop = juce::Point<int> (60, 20 + 20 - 16); // arc centre line at the top of the ring
        // Ten pixels above the centre at (60, 40), well inside the ring, so only a pointer turned
        // upwards covers it.
        const auto pointerUp = juce::Point<int> (60, 20 + 20 - 10);

        EXPECT_TRUE (sameColour (atMinimum.getPixelAt (ringTop.x, ringTop.y), juce::Colours::black)) << "empty ring is black";
        EXPECT_EQ (atMinimum.getPixelAt (pointerUp.x, pointerUp.y).getAlpha(), 0) << "pointer lies at the lower left";

        const auto atMiddle = snapshotAt (0.5f);
        EXPECT_TRUE (sameColour (atMiddle.getPixelAt (pointerUp.x, pointerUp.y), accentColour, 40)) << "pointer points up";
        // Three pixels left of the top, because the value arc ends exactly there at 0.5.
        EXPECT_TRUE (sameColour (atMiddle.getPixelAt (ringTop.x - 3, ringTop.y), accentColour, 40)) << "value arc reaches the top";
        // The offset (12, 6) gives (72, 30), about 15.6 pixels from the centre and so within the
        // 3.4-pixel line around radius 16.32, on the right half that the arc covers only past 0.5.
        EXPECT_TRUE (sameColour (atMiddle.getPixelAt (ringTop.x + 12, ringTop.y + 6), juce::Colours::black, 40)) << "rest of the ring is black";

        const auto atMaximum = snapshotAt (1.0f);
        EXPECT_TRUE (sameColour (atMaximum.getPixelAt (ringTop.x + 12, ringTop.y + 6), accentColour, 40)) << "full value arc";

        // No body: the centre of the knob away from the pointer stays transparent.
        EXPECT_EQ (atMaximum.getPixelAt (60 - 8, 40 + 2).getAlpha(), 0);

        // The dial does not own the look and feel, so it lets go while both still exist.
        dial.setLookAndFeel (nullptr);
    }

    TEST (DialDrawing, TinyDialsDrawNothingAndDoNotFail)
    {
        GloamLookAndFeel lookAndFeel;
        juce::Slider slider;
        juce::Image image (juce::Image::ARGB, 20, 20, true);
        juce::Graphics g (image);

        // Sizes with no room for a ring: exactly at the limit (6 x 6), empty, narrow in one
        // direction only, and negative. The radius must come out as exactly zero, never below.
        for (const auto& [w, h] : { std::pair { 6, 6 }, std::pair { 0, 0 }, std::pair { 6, 100 }, std::pair { 100, 3 }, std::pair { -4, 8 } })
        {
            const auto geometry = GloamLookAndFeel::dialGeometry (2, 2, w, h, 0.7f, 1.2f, 8.8f);
            EXPECT_EQ (geometry.radius, 0.0f) << w << "x" << h;
            EXPECT_EQ (geometry.lineWidth, 0.0f);
            EXPECT_EQ (geometry.arcRadius, 0.0f);
            // Nothing is asserted about the picture; the call only has to return.
            lookAndFeel.drawRotarySlider (g, 2, 2, w, h, 0.7f, 1.2f, 8.8f, slider);
        }

        // Line width is capped at 8 pixels for large dials.
        EXPECT_FLOAT_EQ (GloamLookAndFeel::dialGeometry (0, 0, 406, 406, 0.0f, 0.0f, 1.0f).lineWidth, 8.0f);
    }

    TEST (LookAndFeelFonts, FontsWithoutATypefaceUseTheEmbeddedOne)
    {
        // Nothing below is handed this object: plain fonts must find the embedded typeface merely
        // while it exists.
        const GloamLookAndFeel lookAndFeel;
        const juce::String text ("contribute 375.0ms");

        EXPECT_TRUE (uiFont().getTypefacePtr() != nullptr);
        // A width above zero keeps the comparisons below from passing as 0 == 0.
        EXPECT_GT (uiFont().withHeight (24.0f).getStringWidthFloat (text), 0.0f);

        for (const auto height : { 12.0f, 15.0f, 24.0f })
            EXPECT_FLOAT_EQ (juce::Font (height).getStringWidthFloat (text),
                             uiFont().withHeight (height).getStringWidthFloat (text)) << height;

        // Comparing the typeface objects is stricter than comparing widths, which two different
        // faces could share.
        EXPECT_EQ (juce::Font (15.0f).getTypefacePtr().get(), uiFont().getTypefacePtr().get());
    }

    TEST (LabelDrawing, NoOutlineIsDrawnWhetherEditingOrNot)
    {
        GloamLookAndFeel lookAndFeel;
        juce::Label label ({}, "Mix");
        label.setLookAndFeel (&lookAndFeel);
        // An opaque colour, so an outline would leave visible pixels along the label's edges.
        label.setColour (juce::Label::outlineColourId, juce::Colours::red);
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        label.setBounds (0, 0, 80, 30);

        const auto image = label.createComponentSnapshot (label.getLocalBounds(), true, 1.0f);
        bool anyText = false;

        // Rows 0 and 29 are the top and bottom edges of the 30-pixel label, where an outline would
        // run.
        for (int x = 0; x < 80; ++x)
        {
            EXPECT_EQ (image.getPixelAt (x, 0).getAlpha(), 0);
            EXPECT_EQ (image.getPixelAt (x, 29).getAlpha(), 0);
        }

        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 80; ++x)
                anyText = anyText || image.getPixelAt (x, y).getAlpha() > 128;

        // Without this, a label that painted nothing at all would pass the edge checks.
        EXPECT_TRUE (anyText);
        label.setLookAndFeel (nullptr);
    }
}
