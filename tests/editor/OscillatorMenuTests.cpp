// The oscillator choice in the editor: the menu a right click opens, where right clicks
// land, and the mark of smooth oscillators in the "Oscillator" group's title.

#include "EditorFixture.h"
#include "editor/GloamAudioProcessorEditor.h"
#include "editor/WaveformDisplay.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace
{
    using namespace EditorTestSupport;

    ControlGroup* oscillatorGroupOf (juce::Component& window)
    {
        return findOne<ControlGroup> (window, [] (const ControlGroup& g) { return g.getText().startsWith ("Oscillator"); });
    }

    TEST_F (EditorTest, OscillatorMenuTicksTheCurrentChoiceAndChoosingSetsIt)
    {
        auto& gloam = dynamic_cast<GloamAudioProcessorEditor&> (window());

        struct Step
        {
            int chosenItem;           // 0: the menu dismissed
            OscillatorKind expected;
            const char* title;
        };

        const Step steps[] {
            { 0, OscillatorKind::plain, "Oscillator" },
            { GloamAudioProcessorEditor::smoothOscillatorsItem, OscillatorKind::smooth, "Oscillator (smooth)" },
            { 0, OscillatorKind::smooth, "Oscillator (smooth)" },
            { GloamAudioProcessorEditor::smoothOscillatorsItem, OscillatorKind::smooth, "Oscillator (smooth)" },
            { GloamAudioProcessorEditor::plainOscillatorsItem, OscillatorKind::plain, "Oscillator" },
        };

        for (const auto& step : steps)
        {
            SCOPED_TRACE ("item " + std::to_string (step.chosenItem));
            gloam.oscillatorMenuItemChosen (step.chosenItem);
            EXPECT_EQ (processor.oscillatorChoice.get(), step.expected);
            ASSERT_NE (oscillatorGroupOf (window()), nullptr);
            EXPECT_EQ (oscillatorGroupOf (window())->getText(), step.title);

            std::vector<std::tuple<int, juce::String, bool>> items;
            const auto menu = gloam.createOscillatorMenu();

            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                items.emplace_back (it.getItem().itemID, it.getItem().text, it.getItem().isTicked);

            const decltype (items) expectedItems {
                { GloamAudioProcessorEditor::plainOscillatorsItem, "Plain oscillators", step.expected == OscillatorKind::plain },
                { GloamAudioProcessorEditor::smoothOscillatorsItem, "Smooth oscillators (alias-suppressed)",
                  step.expected == OscillatorKind::smooth },
            };
            EXPECT_EQ (items, expectedItems);
        }
    }

    // The window's mouseDown opens the menu: right clicks on its background, on the
    // "Oscillator" group's frame and title and on its picture must reach the window
    // itself, while the dials keep their own clicks.
    TEST_F (EditorTest, RightClicksOnTheBackgroundAndTheOscillatorGroupReachTheWindow)
    {
        window().setVisible (true);  // hit tests only find visible components
        auto* group = oscillatorGroupOf (window());
        ASSERT_NE (group, nullptr);
        const auto inGroup = [&] (int x, int y) { return group->getPosition() + juce::Point<int> (x, y); };

        for (const auto& [what, where] : { std::pair { "header background", juce::Point<int> (300, 25) },
                                           std::pair { "group title", inGroup (30, 6) },
                                           std::pair { "group frame", inGroup (4, 150) },
                                           std::pair { "oscillator picture", inGroup (200, 170) } })
            EXPECT_EQ (window().getComponentAt (where), &window()) << what;

        auto* unison = dial ("Unison");
        ASSERT_NE (unison, nullptr);
        const auto knob = unison->getScreenBounds().getCentre() - window().getScreenPosition();
        EXPECT_NE (window().getComponentAt (knob), &window());
    }

    // The mark follows the processor's choice by polling, so a host's state restore shows
    // within a tick; it changes only the group's title strip, and going back to plain
    // leaves the window as it was to the pixel. Leaves a picture of the mark.
    TEST_F (EditorTest, SmoothMarkFollowsAHostsRestoreAndMovesNothingElse)
    {
        // The scope, silent, draws its line once its timer has run.
        const auto snapshot = [&]
        {
            findOne<WaveformDisplay> (window())->timerCallback();
            return window().createComponentSnapshot (window().getLocalBounds(), true, 1.0f);
        };
        const auto titleIs = [&] (const char* title)
        {
            return TestHelpers::runMessagesUntil ([&] { return oscillatorGroupOf (window())->getText() == title; }, 2000);
        };

        juce::MemoryBlock plainState, smoothState;
        processor.getStateInformation (plainState);
        processor.oscillatorChoice.set (OscillatorKind::smooth);
        processor.getStateInformation (smoothState);
        processor.oscillatorChoice.set (OscillatorKind::plain);
        ASSERT_TRUE (titleIs ("Oscillator"));
        const auto plainPicture = snapshot();

        processor.setStateInformation (smoothState.getData(), (int) smoothState.getSize());
        ASSERT_TRUE (titleIs ("Oscillator (smooth)")) << "the mark must follow a restore within a tick";
        const auto smoothPicture = snapshot();

        ASSERT_TRUE (snapshotDirectory().createDirectory());
        const auto file = snapshotDirectory().getChildFile ("editor-smooth-oscillators.png");
        file.deleteFile();
        {
            juce::FileOutputStream stream (file);
            ASSERT_TRUE (stream.openedOk()) << file.getFullPathName();
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (smoothPicture, stream));
        }

        const auto titleStrip = oscillatorGroupOf (window())->getBounds().withHeight (16);
        int changed = 0, changedOutside = 0;

        for (int y = 0; y < plainPicture.getHeight(); ++y)
            for (int x = 0; x < plainPicture.getWidth(); ++x)
                if (plainPicture.getPixelAt (x, y) != smoothPicture.getPixelAt (x, y))
                {
                    ++changed;
                    changedOutside += titleStrip.contains (x, y) ? 0 : 1;
                }

        EXPECT_GT (changed, 50) << "the mark must be visible";
        EXPECT_EQ (changedOutside, 0);

        processor.setStateInformation (plainState.getData(), (int) plainState.getSize());
        ASSERT_TRUE (titleIs ("Oscillator"));
        const auto again = snapshot();
        int differing = 0;

        for (int y = 0; y < plainPicture.getHeight(); ++y)
            for (int x = 0; x < plainPicture.getWidth(); ++x)
                differing += plainPicture.getPixelAt (x, y) != again.getPixelAt (x, y) ? 1 : 0;

        EXPECT_EQ (differing, 0);
    }
}
