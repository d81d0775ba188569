// The dials of the editor: captions and units, a double click back to the default, and
// typed values clamped to the parameter's range.

#include "EditorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using namespace EditorTestSupport;

    // Nothing sets a value first, so the rows hold only while the dials open at the values they
    // list.
    TEST_F (EditorTest, DialsShowCaptionsAndUnits)
    {
        struct Row
        {
            const char* id;
            const char* caption;
            // Compared exactly, so the number of decimals and the space before the unit count: "2
            // st" has one, "20000Hz" has none.
            const char* valueText;
        };

        for (const auto& row : { Row { "Cutoff", "Cutoff", "20000Hz" }, Row { "PitchBendRange", "PB Range", "2 st" },
                                 Row { "DelayTime", "Time", "375.0ms" }, Row { "Master", "Master", "0.00dB" },
                                 Row { "FilterEnv", "Env Amount", "0.000" }, Row { "Amplitude.Attack", "A", "0.020s" },
                                 Row { "Filter.Sustain", "S", "0.60" }, Row { "PhaserRate", "Rate", "0.20Hz" } })
        {
            auto* d = dial (row.id);
            // Stops the whole test, not just this row, because the next lines dereference the
            // pointer.
            ASSERT_NE (d, nullptr) << row.id;
            EXPECT_EQ (d->getLabel().getText(), row.caption) << row.id;
            EXPECT_EQ (d->getSlider().getTextFromValue (d->getSlider().getValue()), row.valueText) << row.id;
        }
    }

    TEST_F (EditorTest, DoubleClickReturnsDialToDefault)
    {
        struct Row
        {
            const char* id;
            float moved, defaultValue;
        };

        // Each moved value differs from its default, so a double click that does nothing fails the
        // row.
        for (const auto& row : { Row { "Cutoff", 1000.0f, 20000.0f }, Row { "Amplitude.Release", 3.0f, 0.5f },
                                 Row { "Master", -6.0f, 0.0f }, Row { "Unison", 8.0f, 32.0f } })
        {
            auto& slider = dial (row.id)->getSlider();
            // The synchronous notification runs the slider's listeners before setValue returns, so
            // the parameter can be read on the next line.
            slider.setValue (row.moved, juce::sendNotificationSync);
            // Proves the move reached the parameter; otherwise one still at its default would pass
            // the check after the double click.
            ASSERT_NEAR (parameterValue (row.id), row.moved, 1e-3f) << row.id;

            const auto centre = slider.getLocalBounds().getCentre().toFloat();
            // The 2 is the click count and false says the mouse was not dragged. The event goes
            // straight to the handler.
            const juce::MouseEvent doubleClick (juce::Desktop::getInstance().getMainMouseSource(), centre,
                                                juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                &slider, &slider, juce::Time::getCurrentTime(), centre,
                                                juce::Time::getCurrentTime(), 2, false);
            slider.mouseDoubleClick (doubleClick);

            EXPECT_NEAR (parameterValue (row.id), row.defaultValue, 1e-4f) << row.id;
            EXPECT_NEAR (slider.getValue(), row.defaultValue, 1e-4) << row.id;
        }
    }

    TEST_F (EditorTest, TypedValuesAreClampedToTheRange)
    {
        struct Row
        {
            const char* id;
            const char* typed;
            float expected;
        };

        // Covers both ends and the unit suffix: "440Hz" is in range and must parse to 440, while
        // "30 st" must lose its unit and then drop to 12.
        for (const auto& row : { Row { "Cutoff", "-5", 50.0f }, Row { "Cutoff", "99999", 20000.0f },
                                 Row { "Cutoff", "440Hz", 440.0f }, Row { "DelayTime", "0", 2.0f },
                                 Row { "DelayFeedback", "1.5", 0.99f }, Row { "PitchBendRange", "30 st", 12.0f },
                                 Row { "Master", "-100", -12.0f }, Row { "Amplitude.Attack", "12", 8.0f } })
        {
            auto& slider = dial (row.id)->getSlider();
            // The slider creates its value box as a child label, so it is searched for by type.
            auto* valueBox = findOne<juce::Label> (slider);
            ASSERT_NE (valueBox, nullptr) << row.id;

            // What the value box does when the user finishes typing.
            valueBox->setText (row.typed, juce::sendNotificationSync);

            EXPECT_NEAR (parameterValue (row.id), row.expected, 1e-4f) << row.id << " typed " << row.typed;
            // The slider holds a double, and a float such as 0.99f is not exactly 0.99, hence the
            // tolerance.
            EXPECT_NEAR (slider.getValue(), row.expected, 1e-4) << row.id << " typed " << row.typed;
        }
    }
}
