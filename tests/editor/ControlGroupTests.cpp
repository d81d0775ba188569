// The control groups and envelope editors: where their dials and pictures sit, and
// groups that are empty, narrow or name a parameter the store does not hold.

#include "EditorFixture.h"
#include "editor/DelayDisplay.h"
#include "editor/OscDisplay.h"
#include "processor/Parameters.h"

#include <gtest/gtest.h>

namespace
{
    using namespace EditorTestSupport;

    TEST_F (EditorTest, DialsInsideGroupsSitInTheirRectangles)
    {
        using R = juce::Rectangle<int>;
        // The dials share the row's width equally: 360 / 3 = 120 for three and 360 / 2 = 180 for
        // two. The two dials of "Globals" share 310 pixels.
        const std::vector<std::pair<juce::String, std::vector<R>>> rows {
            { "Oscillator", { R (20, 20, 120, 80), R (140, 20, 120, 80), R (260, 20, 120, 80) } },
            { "Filter", { R (20, 20, 120, 80), R (140, 20, 120, 80), R (260, 20, 120, 80) } },
            { "Delay", { R (20, 20, 120, 80), R (140, 20, 120, 80), R (260, 20, 120, 80) } },
            { "Void", { R (20, 20, 180, 80), R (200, 20, 180, 80) } },
            { "Globals", { R (20, 20, 155, 80), R (175, 20, 155, 80) } },
        };

        for (const auto& [groupTitle, dials] : rows)
        {
            auto* g = group (groupTitle);
            ASSERT_NE (g, nullptr) << groupTitle;
            // A wrong count ends the test here, so the loop cannot index past the end of the
            // expected rectangles.
            ASSERT_EQ (g->getNumDials(), (int) dials.size()) << groupTitle;

            for (int i = 0; i < g->getNumDials(); ++i)
                EXPECT_EQ (g->getDial (i)->getBounds(), dials[(size_t) i]) << groupTitle << " dial " << i;
        }

        // Both pictures start at y = 100, where the dial row ends (20 + 80).
        EXPECT_EQ (findOne<OscDisplay> (window())->getBounds(), R (20, 100, 360, 130));
        EXPECT_EQ (findOne<DelayDisplay> (window())->getBounds(), R (20, 100, 360, 80));

        // Envelope editors: four dials of (170 / 4) = 42 pixels in a row 80 high, then the curve.
        auto* amp = envelope ("Amp Env");
        const auto ampDials = findAll<LabelledDial> (*amp);
        ASSERT_EQ (ampDials.size(), 4u);

        // 4 * 42 = 168, so the integer division leaves two of the 170 pixels unused at the right.
        // The check also needs findAll to return the dials from left to right.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (ampDials[(size_t) i]->getBounds(), R (15 + 42 * i, 15, 42, 80));

        EXPECT_EQ (findOne<ADSREditor::Viewer> (*amp)->getBounds(), R (15, 95, 170, 90));
    }

    TEST (ControlGroupLayout, EmptyNarrowAndUnknownRows)
    {
        // Locals are destroyed in reverse order, so the groups go before the processor whose
        // parameters they were given, and the first group goes before the display it has as a
        // child.
        GloamAudioProcessor processor;
        juce::Component display;

        ControlGroup empty ("Empty", processor.parameters, {}, &display);
        empty.setBounds (0, 0, 400, 200);
        EXPECT_EQ (empty.getNumDials(), 0);
        EXPECT_EQ (empty.getText(), "Empty");
        // A group without dials still keeps the 80 pixels of the dial row, so the display starts
        // at 100. Its width is 400 less 20 on each side.
        EXPECT_EQ (display.getBounds(), juce::Rectangle<int> (20, 100, 360, 80));
        EXPECT_EQ (display.getParentComponent(), &empty);

        ControlGroup narrow ("Narrow", processor.parameters, { ParameterIDs::dirt, ParameterIDs::space }, nullptr);
        // 30 pixels less the two margins of 20 would be negative. The dials must get width 0
        // instead.
        narrow.setBounds (0, 0, 30, 125);

        for (int i = 0; i < narrow.getNumDials(); ++i)
            EXPECT_EQ (narrow.getDial (i)->getBounds(), juce::Rectangle<int> (20, 20, 0, 80)) << i;

        // An ID the store does not hold gives a knob bound to nothing.
        const auto before = processor.parameters.copyState().toXmlString();
        ControlGroup unknown ("Unknown", processor.parameters, { "NoSuchParameter" }, nullptr);
        auto& slider = unknown.getDial (0)->getSlider();
        // The synchronous notification reaches the slider's listeners before setValue returns, so
        // a write to the store would already show in the comparison below.
        slider.setValue (slider.getMaximum(), juce::sendNotificationSync);
        // With no parameter to take a name from, the label shows the ID itself.
        EXPECT_EQ (unknown.getDial (0)->getLabel().getText(), "NoSuchParameter");
        EXPECT_EQ (processor.parameters.copyState().toXmlString(), before);
    }
}
