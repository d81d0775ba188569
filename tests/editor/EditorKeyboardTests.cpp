// The on-screen keyboard and the button that shows it: the keys' colours at rest and
// pressed, and the icon's brightness.

#include "EditorTestSupport.h"
#include "editor/GloamKeyboardComponent.h"
#include "editor/GloamLookAndFeel.h"
#include "editor/KeyboardToggleButton.h"

#include <gtest/gtest.h>

namespace
{
    using namespace EditorTestSupport;

    TEST (KeyboardDrawing, BlackKeysAreFlatAndLightUpWhenPressed)
    {
        juce::MidiKeyboardState state;
        GloamLookAndFeel lookAndFeel;
        GloamKeyboardComponent keyboard (state);
        keyboard.setLookAndFeel (&lookAndFeel);
        keyboard.setBounds (0, 0, 1000, 75);

        // Both notes are held before the single snapshot, so pressed and resting keys are compared
        // within one image.
        state.noteOn (1, 61, 1.0f); // C#4, a black key
        state.noteOn (1, 60, 1.0f); // C4, a white key
        const auto image = keyboard.createComponentSnapshot (keyboard.getLocalBounds(), true, 1.0f);

        const auto centreOf = [&] (int note) { return keyboard.getRectangleForKey (note).getCentre().toInt(); };
        const auto restingBlack = juce::Colour (0xff3c677e);

        const auto atRest = keyboard.getRectangleForKey (63); // D#4
        // With an empty rectangle all the samples below would fall on a single point and say
        // nothing about a key.
        ASSERT_FALSE (atRest.isEmpty());

        // Uniform colour all over the key: no brighter inner highlight.
        for (float fx = 0.2f; fx < 0.9f; fx += 0.2f)
            for (float fy = 0.1f; fy < 0.95f; fy += 0.2f)
            {
                // Twenty points, four across and five down, all kept inside the key's edges.
                const auto p = juce::Point<float> (atRest.getX() + atRest.getWidth() * fx, atRest.getY() + atRest.getHeight() * fy).toInt();
                EXPECT_TRUE (sameColour (image.getPixelAt (p.x, p.y), restingBlack)) << fx << "," << fy;
            }

        EXPECT_TRUE (sameColour (image.getPixelAt (centreOf (61).x, centreOf (61).y), accentColour)) << "pressed black key";

        // White keys: black at rest, accent when pressed (below the black keys).
        const auto whiteAt = [&] (int note) { auto r = keyboard.getRectangleForKey (note); return image.getPixelAt ((int) r.getCentreX(), (int) (r.getY() + r.getHeight() * 0.9f)); };
        // Sampled at nine tenths of the key's height, because a point at its centre could fall on
        // a neighbouring black key. Note 64 is not held.
        EXPECT_TRUE (sameColour (whiteAt (64), juce::Colours::black));
        EXPECT_TRUE (sameColour (whiteAt (60), accentColour));

        // Detaches the look before the locals are destroyed, as JUCE expects no component to be
        // using a look when that is deleted.
        keyboard.setLookAndFeel (nullptr);
    }

    TEST (KeyboardButton, IconBrightnessFollowsKeyboardAndMouse)
    {
        struct Row
        {
            bool shown, highlighted, down;
            float alpha;
        };

        // With the keyboard hidden the icon goes from 0.4 at rest to 0.5 under the mouse and 0.6
        // when pressed. Showing the keyboard adds 0.4 in the rows tested: 0.8 at rest and 1.0 when
        // pressed.
        for (const auto& row : { Row { false, false, false, 0.4f }, Row { false, true, false, 0.5f },
                                 Row { false, true, true, 0.6f }, Row { true, false, false, 0.8f },
                                 Row { true, true, true, 1.0f } })
            EXPECT_FLOAT_EQ (KeyboardToggleButton::iconAlpha (row.shown, row.highlighted, row.down), row.alpha);

        KeyboardToggleButton button;
        button.setBounds (0, 0, 50, 50);

        // Finds the icon's opacity as the highest alpha in the picture, since smoothed edge pixels
        // are fainter than the icon's body. Each call also checks that the border is empty.
        const auto maxAlpha = [&button]
        {
            const auto image = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
            int maximum = 0;

            for (int y = 0; y < 50; ++y)
                for (int x = 0; x < 50; ++x)
                {
                    const auto pixel = image.getPixelAt (x, y);
                    maximum = std::max (maximum, (int) pixel.getAlpha());

                    // The icon's area covers pixels 10 to 39. Rows and columns 9 and 40 are not
                    // checked, so a smoothed edge may spill over by one pixel.
                    if (x < 9 || y < 9 || x > 40 || y > 40)
                        EXPECT_EQ (pixel.getAlpha(), 0) << "the icon stays 10 pixels inside the button";
                }

            return maximum;
        };

        EXPECT_NEAR (maxAlpha(), 0.4 * 255, 3);
        // Only the flag changes, so the next snapshot must read it while painting: the alpha goes
        // from about 102 to about 204.
        button.keyboardShown = true;
        EXPECT_NEAR (maxAlpha(), 0.8 * 255, 3);
    }
}
