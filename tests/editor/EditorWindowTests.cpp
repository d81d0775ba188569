// Tests of the editor window: its layout, its initial state, how its controls drive the
// parameter store, what the custom drawing puts on screen, and its lifecycle while audio
// renders. Everything is drawn off-screen (createComponentSnapshot), so no display is
// needed; the snapshot test also leaves PNG pictures of the window in the build tree.

#include "editor/ADSREditor.h"
#include "editor/ControlGroup.h"
#include "editor/DelayDisplay.h"
#include "editor/GloamAudioProcessorEditor.h"
#include "editor/GloamKeyboardComponent.h"
#include "editor/GloamLookAndFeel.h"
#include "editor/KeyboardToggleButton.h"
#include "editor/LabelledDial.h"
#include "editor/Links.h"
#include "editor/OscDisplay.h"
#include "editor/WaveformDisplay.h"
#include "processor/GloamAudioProcessor.h"
#include "processor/Parameters.h"
#include "EditorTestSupport.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ostream>
#include <thread>
#include <tuple>

namespace juce
{
    // The framework's own message pump (declared in its sources, not its headers): runs
    // whatever the message queue holds, so that async updates and clicks take effect.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    void runPendingMessages()
    {
        for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    using namespace EditorTestSupport;

    EditorPtr openEditor (GloamAudioProcessor& processor)
    {
        return EditorPtr (processor.createEditorIfNeeded());
    }

    bool sameColour (juce::Colour a, juce::Colour b, int tolerance = 2)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance
            && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance
            && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
    }

    float brightness (juce::Colour c) { return (c.getFloatRed() + c.getFloatGreen() + c.getFloatBlue()) / 3.0f; }

    std::vector<juce::Point<float>> pathPoints (const juce::Path& path)
    {
        std::vector<juce::Point<float>> points;

        for (juce::Path::Iterator it (path); it.next();)
            points.emplace_back (it.x1, it.y1);

        return points;
    }

    juce::File snapshotDirectory()
    {
        return juce::File (GLOAM_SNAPSHOT_DIR);
    }

    class EditorTest : public ::testing::Test
    {
    protected:
        void SetUp() override { editor = openEditor (processor); }

        juce::AudioProcessorEditor& window() { return *editor; }

        ControlGroup* group (const juce::String& title)
        {
            return findOne<ControlGroup> (window(), [&] (const ControlGroup& g) { return g.getText() == title; });
        }

        ADSREditor* envelope (const juce::String& title)
        {
            return findOne<ADSREditor> (window(), [&] (const ADSREditor& e) { return e.getText() == title; });
        }

        LabelledDial* dial (const juce::String& parameterID)
        {
            return findOne<LabelledDial> (window(), [&] (const LabelledDial& d) { return d.getComponentID() == parameterID; });
        }

        juce::HyperlinkButton* link (const juce::String& text)
        {
            return findOne<juce::HyperlinkButton> (window(), [&] (const juce::HyperlinkButton& b) { return b.getButtonText() == text; });
        }

        juce::Label* title()
        {
            return findOne<juce::Label> (window(), [] (const juce::Label& l) { return l.getText() == "GLOAM"; });
        }

        float parameterValue (const juce::String& id) { return processor.parameters.getRawParameterValue (id)->load(); }

        void setParameter (const juce::String& id, float value)
        {
            auto* parameter = processor.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        void clickKeyboardButton()
        {
            findOne<KeyboardToggleButton> (window())->triggerClick();
            runPendingMessages();
        }

        GloamAudioProcessor processor;
        EditorPtr editor;
    };

    //==============================================================================
    struct LayoutCase
    {
        int width;
        bool keyboardShown;

        friend void PrintTo (const LayoutCase& c, std::ostream* os)
        {
            *os << "width " << c.width << (c.keyboardShown ? ", keyboard shown" : "");
        }
    };

    class EditorLayoutTest : public EditorTest,
                             public ::testing::WithParamInterface<LayoutCase>
    {
    };

    TEST_P (EditorLayoutTest, ComponentsSitInTheirRectangles)
    {
        const auto [w, keyboardShown] = GetParam();

        if (keyboardShown)
            clickKeyboardButton();

        window().setSize (w, keyboardShown ? 700 : 625);

        using R = juce::Rectangle<int>;
        const std::vector<std::pair<juce::Component*, R>> expected {
            { findOne<juce::ComboBox> (window()), R (10, 10, 180, 30) },
            { title(), R (w / 2 - 102, 0, 200, 50) },
            { link ("contribute"), R (w - 350, 0, 100, 50) },
            { link ("elm hollow"), R (w - 250, 0, 150, 50) },
            { link ("brennow"), R (w - 100, 0, 100, 50) },
            { group ("Oscillator"), R (0, 50, 400, 250) },
            { envelope ("Amp Env"), R (0, 300, 200, 200) },
            { envelope ("Filter Env"), R (200, 300, 200, 200) },
            { group ("Filter"), R (0, 500, 400, 125) },
            { findOne<WaveformDisplay> (window()), R (400, 42, w - 800, 583) },
            { group ("Phaser"), R (w - 400, 50, 400, 125) },
            { group ("Delay"), R (w - 400, 175, 400, 200) },
            { group ("Void"), R (w - 400, 375, 400, 125) },
            { group ("Globals"), R (w - 400, 500, 350, 125) },
            { findOne<KeyboardToggleButton> (window()), R (w - 50, 530, 50, 50) },
        };

        for (size_t i = 0; i < expected.size(); ++i)
        {
            ASSERT_NE (expected[i].first, nullptr) << "row " << i;
            EXPECT_EQ (expected[i].first->getBounds(), expected[i].second)
                << "row " << i << ": " << expected[i].first->getBounds().toString();
        }

        auto* keyboard = findOne<GloamKeyboardComponent> (window());
        ASSERT_NE (keyboard, nullptr);
        EXPECT_EQ (keyboard->isVisible(), keyboardShown);

        if (keyboardShown)
            EXPECT_EQ (keyboard->getBounds(), R (0, 625, w, 75));
    }

    INSTANTIATE_TEST_SUITE_P (Widths, EditorLayoutTest,
                              ::testing::Values (LayoutCase { 1000, false }, LayoutCase { 1000, true },
                                                 LayoutCase { 800, false }, LayoutCase { 800, true }),
                              [] (const auto& info)
                              {
                                  return "Width" + std::to_string (info.param.width) + (info.param.keyboardShown ? "WithKeyboard" : "");
                              });

    TEST_F (EditorTest, DialsInsideGroupsSitInTheirRectangles)
    {
        using R = juce::Rectangle<int>;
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
            ASSERT_EQ (g->getNumDials(), (int) dials.size()) << groupTitle;

            for (int i = 0; i < g->getNumDials(); ++i)
                EXPECT_EQ (g->getDial (i)->getBounds(), dials[(size_t) i]) << groupTitle << " dial " << i;
        }

        EXPECT_EQ (findOne<OscDisplay> (window())->getBounds(), R (20, 100, 360, 130));
        EXPECT_EQ (findOne<DelayDisplay> (window())->getBounds(), R (20, 100, 360, 80));

        // Envelope editors: four dials of (170 / 4) = 42 pixels in a row 80 high, then the curve.
        auto* amp = envelope ("Amp Env");
        const auto ampDials = findAll<LabelledDial> (*amp);
        ASSERT_EQ (ampDials.size(), 4u);

        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (ampDials[(size_t) i]->getBounds(), R (15 + 42 * i, 15, 42, 80));

        EXPECT_EQ (findOne<ADSREditor::Viewer> (*amp)->getBounds(), R (15, 95, 170, 90));
    }

    TEST (ControlGroupLayout, EmptyNarrowAndUnknownRows)
    {
        GloamAudioProcessor processor;
        juce::Component display;

        ControlGroup empty ("Empty", processor.parameters, {}, &display);
        empty.setBounds (0, 0, 400, 200);
        EXPECT_EQ (empty.getNumDials(), 0);
        EXPECT_EQ (empty.getText(), "Empty");
        EXPECT_EQ (display.getBounds(), juce::Rectangle<int> (20, 100, 360, 80));
        EXPECT_EQ (display.getParentComponent(), &empty);

        ControlGroup narrow ("Narrow", processor.parameters, { ParameterIDs::dirt, ParameterIDs::space }, nullptr);
        narrow.setBounds (0, 0, 30, 125);

        for (int i = 0; i < narrow.getNumDials(); ++i)
            EXPECT_EQ (narrow.getDial (i)->getBounds(), juce::Rectangle<int> (20, 20, 0, 80)) << i;

        // An ID the store does not hold gives a knob bound to nothing.
        const auto before = processor.parameters.copyState().toXmlString();
        ControlGroup unknown ("Unknown", processor.parameters, { "NoSuchParameter" }, nullptr);
        auto& slider = unknown.getDial (0)->getSlider();
        slider.setValue (slider.getMaximum(), juce::sendNotificationSync);
        EXPECT_EQ (unknown.getDial (0)->getLabel().getText(), "NoSuchParameter");
        EXPECT_EQ (processor.parameters.copyState().toXmlString(), before);
    }

    TEST_F (EditorTest, KeyboardButtonTogglesHeightAndKeepsThePanelInPlace)
    {
        const auto boundsOfPanel = [this]
        {
            std::vector<juce::Rectangle<int>> bounds;

            for (auto* child : window().getChildren())
                if (dynamic_cast<GloamKeyboardComponent*> (child) == nullptr && dynamic_cast<juce::ResizableCornerComponent*> (child) == nullptr)
                    bounds.push_back (child->getBounds());

            return bounds;
        };

        const auto before = boundsOfPanel();
        auto* keyboard = findOne<GloamKeyboardComponent> (window());
        auto* button = findOne<KeyboardToggleButton> (window());

        clickKeyboardButton();
        EXPECT_EQ (window().getHeight(), 700);
        EXPECT_EQ (window().getWidth(), 1000);
        EXPECT_TRUE (keyboard->isVisible());
        EXPECT_TRUE (button->keyboardShown);
        EXPECT_EQ (keyboard->getBounds(), juce::Rectangle<int> (0, 625, 1000, 75));
        EXPECT_EQ (boundsOfPanel(), before);

        // The height cannot be dragged, the width stays within 800 to 1000.
        window().setBoundsConstrained ({ 0, 0, 1400, 900 });
        EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (0, 0, 1000, 700));
        window().setBoundsConstrained ({ 0, 0, 500, 625 });
        EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (0, 0, 800, 700));
        window().setSize (1000, 700);

        clickKeyboardButton();
        EXPECT_EQ (window().getHeight(), 625);
        EXPECT_FALSE (keyboard->isVisible());
        EXPECT_FALSE (button->keyboardShown);
        EXPECT_EQ (boundsOfPanel(), before);
    }

    TEST_F (EditorTest, FreshEditorStartsInItsInitialState)
    {
        // Whatever the previous window showed, a new one starts with the keyboard hidden
        // and no preset selected.
        clickKeyboardButton();
        findOne<juce::ComboBox> (window())->setSelectedId (2, juce::sendNotificationSync);
        editor.reset();
        editor = openEditor (processor);

        EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (0, 0, 1000, 625));

        auto* box = findOne<juce::ComboBox> (window());
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getSelectedId(), 0);
        EXPECT_EQ (box->getText(), "");
        EXPECT_EQ (box->getTextWhenNothingSelected(), "-- presets --");
        ASSERT_EQ (box->getNumItems(), (int) processor.presets.size());

        for (int i = 0; i < box->getNumItems(); ++i)
        {
            EXPECT_EQ (box->getItemText (i), processor.presets[(size_t) i].name);
            EXPECT_EQ (box->getItemId (i), i + 1);
        }

        ASSERT_NE (title(), nullptr);
        EXPECT_EQ (title()->getFont().getHeight(), 40.0f);
        EXPECT_FALSE (findOne<GloamKeyboardComponent> (window())->isVisible());
        EXPECT_FALSE (findOne<KeyboardToggleButton> (window())->keyboardShown);

        struct LinkRow
        {
            const char* text;
            const char* url;
            bool hasTooltip;
        };

        for (const auto& row : { LinkRow { "elm hollow", GloamLinks::artistPage, false },
                                 LinkRow { "brennow", GloamLinks::makerHomePage, false },
                                 LinkRow { "contribute", GloamLinks::contributePage, true } })
        {
            auto* button = link (row.text);
            ASSERT_NE (button, nullptr) << row.text;
            EXPECT_EQ (button->getURL().toString (false), row.url);
            EXPECT_TRUE (button->getURL().toString (false).startsWith ("https://brennow.example/"));
            EXPECT_EQ (button->getTooltip().isNotEmpty(), row.hasTooltip) << row.text;
        }

        // Every parameter has exactly one dial.
        const auto dials = findAll<LabelledDial> (window());
        EXPECT_EQ (dials.size(), (size_t) processor.getParameters().size());

        for (auto* parameter : processor.getParameters())
        {
            const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
            EXPECT_EQ (std::count_if (dials.begin(), dials.end(), [&] (auto* d) { return d->getComponentID() == id; }), 1) << id;
        }
    }

    TEST_F (EditorTest, DialsShowCaptionsAndUnits)
    {
        struct Row
        {
            const char* id;
            const char* caption;
            const char* valueText;
        };

        for (const auto& row : { Row { "Cutoff", "Cutoff", "20000Hz" }, Row { "PitchBendRange", "PB Range", "2 st" },
                                 Row { "DelayTime", "Time", "375.0ms" }, Row { "Master", "Master", "0.00dB" },
                                 Row { "FilterEnv", "Env Amount", "0.000" }, Row { "Amplitude.Attack", "A", "0.020s" },
                                 Row { "Filter.Sustain", "S", "0.60" }, Row { "PhaserRate", "Rate", "0.20Hz" } })
        {
            auto* d = dial (row.id);
            ASSERT_NE (d, nullptr) << row.id;
            EXPECT_EQ (d->getLabel().getText(), row.caption) << row.id;
            EXPECT_EQ (d->getSlider().getTextFromValue (d->getSlider().getValue()), row.valueText) << row.id;
        }
    }

    //==============================================================================
    TEST_F (EditorTest, ChoosingThirdPresetLoadsItAndDialsFollow)
    {
        auto* box = findOne<juce::ComboBox> (window());
        const auto& preset = processor.presets.at (2);
        int changedFromDefault = 0;

        box->setSelectedItemIndex (2); // as a click does: the notification arrives asynchronously
        runPendingMessages();

        EXPECT_EQ (box->getText(), preset.name);

        for (auto* element : preset.state->getChildWithTagNameIterator ("PARAM"))
        {
            const auto id = element->getStringAttribute ("id");
            auto* parameter = processor.parameters.getParameter (id);
            ASSERT_NE (parameter, nullptr) << id;

            const auto expected = parameter->convertFrom0to1 (parameter->convertTo0to1 ((float) element->getDoubleAttribute ("value")));
            EXPECT_NEAR (parameterValue (id), expected, 1e-4f * std::max (1.0f, std::abs (expected))) << id;

            auto* d = dial (id);
            ASSERT_NE (d, nullptr) << id;
            EXPECT_NEAR (d->getSlider().getValue(), parameterValue (id), 1e-4 * std::max (1.0f, std::abs (expected))) << id;

            if (std::abs (expected - parameter->convertFrom0to1 (parameter->getDefaultValue())) > 1e-4f)
                ++changedFromDefault;
        }

        EXPECT_GE (changedFromDefault, 5); // the preset really differs from the defaults
    }

    TEST_F (EditorTest, DoubleClickReturnsDialToDefault)
    {
        struct Row
        {
            const char* id;
            float moved, defaultValue;
        };

        for (const auto& row : { Row { "Cutoff", 1000.0f, 20000.0f }, Row { "Amplitude.Release", 3.0f, 0.5f },
                                 Row { "Master", -6.0f, 0.0f }, Row { "Unison", 8.0f, 32.0f } })
        {
            auto& slider = dial (row.id)->getSlider();
            slider.setValue (row.moved, juce::sendNotificationSync);
            ASSERT_NEAR (parameterValue (row.id), row.moved, 1e-3f) << row.id;

            const auto centre = slider.getLocalBounds().getCentre().toFloat();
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

        for (const auto& row : { Row { "Cutoff", "-5", 50.0f }, Row { "Cutoff", "99999", 20000.0f },
                                 Row { "Cutoff", "440Hz", 440.0f }, Row { "DelayTime", "0", 2.0f },
                                 Row { "DelayFeedback", "1.5", 0.99f }, Row { "PitchBendRange", "30 st", 12.0f },
                                 Row { "Master", "-100", -12.0f }, Row { "Amplitude.Attack", "12", 8.0f } })
        {
            auto& slider = dial (row.id)->getSlider();
            auto* valueBox = findOne<juce::Label> (slider);
            ASSERT_NE (valueBox, nullptr) << row.id;

            // What the value box does when the user finishes typing.
            valueBox->setText (row.typed, juce::sendNotificationSync);

            EXPECT_NEAR (parameterValue (row.id), row.expected, 1e-4f) << row.id << " typed " << row.typed;
            EXPECT_NEAR (slider.getValue(), row.expected, 1e-4) << row.id << " typed " << row.typed;
        }
    }

    //==============================================================================
    // Records what the slider hands to the dial drawing, then draws as usual.
    struct RecordingLookAndFeel : GloamLookAndFeel
    {
        void drawRotarySlider (juce::Graphics& g, int x, int y, int w, int h, float position,
                               float start, float end, juce::Slider& slider) override
        {
            area = { x, y, w, h };
            startAngle = start;
            endAngle = end;
            GloamLookAndFeel::drawRotarySlider (g, x, y, w, h, position, start, end, slider);
        }

        juce::Rectangle<int> area;
        float startAngle = 0.0f, endAngle = 0.0f;
    };

    TEST (DialDrawing, DialOf120By80HasRadius17AndDrawsRingArcAndPointer)
    {
        GloamAudioProcessor processor;
        RecordingLookAndFeel lookAndFeel;
        LabelledDial dial (processor.parameters, ParameterIDs::dirt, {}, {});
        dial.setLookAndFeel (&lookAndFeel);
        dial.setBounds (0, 0, 120, 80);

        constexpr auto pi = juce::MathConstants<float>::pi;
        const auto snapshotAt = [&] (float dirt)
        {
            dial.getSlider().setValue (dirt, juce::sendNotificationSync);
            return dial.createComponentSnapshot (dial.getLocalBounds(), true, 1.0f);
        };

        const auto atMinimum = snapshotAt (0.0f);
        EXPECT_EQ (lookAndFeel.area, juce::Rectangle<int> (0, 0, 120, 40));
        EXPECT_FLOAT_EQ (lookAndFeel.startAngle, 1.2f * pi);
        EXPECT_FLOAT_EQ (lookAndFeel.endAngle, 2.8f * pi);

        const auto geometry = GloamLookAndFeel::dialGeometry (0, 0, 120, 40, 0.5f, 1.2f * pi, 2.8f * pi);
        EXPECT_FLOAT_EQ (geometry.radius, 17.0f);
        EXPECT_FLOAT_EQ (geometry.lineWidth, 3.4f);
        EXPECT_FLOAT_EQ (geometry.arcRadius, 16.32f);
        EXPECT_FLOAT_EQ (geometry.centreX, 60.0f);
        EXPECT_FLOAT_EQ (geometry.centreY, 20.0f); // in slider coordinates, 20 pixels below the dial's top
        EXPECT_FLOAT_EQ (geometry.toAngle, 2.0f * pi);

        // Slider coordinates start below the 20-pixel caption.
        const auto ringTop = juce::Point<int> (60, 20 + 20 - 16); // arc centre line at the top of the ring
        const auto pointerUp = juce::Point<int> (60, 20 + 20 - 10);

        EXPECT_TRUE (sameColour (atMinimum.getPixelAt (ringTop.x, ringTop.y), juce::Colours::black)) << "empty ring is black";
        EXPECT_EQ (atMinimum.getPixelAt (pointerUp.x, pointerUp.y).getAlpha(), 0) << "pointer lies at the lower left";

        const auto atMiddle = snapshotAt (0.5f);
        EXPECT_TRUE (sameColour (atMiddle.getPixelAt (pointerUp.x, pointerUp.y), accentColour, 40)) << "pointer points up";
        EXPECT_TRUE (sameColour (atMiddle.getPixelAt (ringTop.x - 3, ringTop.y), accentColour, 40)) << "value arc reaches the top";
        EXPECT_TRUE (sameColour (atMiddle.getPixelAt (ringTop.x + 12, ringTop.y + 6), juce::Colours::black, 40)) << "rest of the ring is black";

        const auto atMaximum = snapshotAt (1.0f);
        EXPECT_TRUE (sameColour (atMaximum.getPixelAt (ringTop.x + 12, ringTop.y + 6), accentColour, 40)) << "full value arc";

        // No body: the centre of the knob away from the pointer stays transparent.
        EXPECT_EQ (atMaximum.getPixelAt (60 - 8, 40 + 2).getAlpha(), 0);

        dial.setLookAndFeel (nullptr);
    }

    TEST (DialDrawing, TinyDialsDrawNothingAndDoNotFail)
    {
        GloamLookAndFeel lookAndFeel;
        juce::Slider slider;
        juce::Image image (juce::Image::ARGB, 20, 20, true);
        juce::Graphics g (image);

        for (const auto& [w, h] : { std::pair { 6, 6 }, std::pair { 0, 0 }, std::pair { 6, 100 }, std::pair { 100, 3 }, std::pair { -4, 8 } })
        {
            const auto geometry = GloamLookAndFeel::dialGeometry (2, 2, w, h, 0.7f, 1.2f, 8.8f);
            EXPECT_EQ (geometry.radius, 0.0f) << w << "x" << h;
            EXPECT_EQ (geometry.lineWidth, 0.0f);
            EXPECT_EQ (geometry.arcRadius, 0.0f);
            lookAndFeel.drawRotarySlider (g, 2, 2, w, h, 0.7f, 1.2f, 8.8f, slider);
        }

        // Line width is capped at 8 pixels for large dials.
        EXPECT_FLOAT_EQ (GloamLookAndFeel::dialGeometry (0, 0, 406, 406, 0.0f, 0.0f, 1.0f).lineWidth, 8.0f);
    }

    TEST (LookAndFeelFonts, FontsWithoutATypefaceUseTheEmbeddedOne)
    {
        const GloamLookAndFeel lookAndFeel;
        const juce::String text ("contribute 375.0ms");

        EXPECT_TRUE (uiFont().getTypefacePtr() != nullptr);
        EXPECT_GT (uiFont().withHeight (24.0f).getStringWidthFloat (text), 0.0f);

        for (const auto height : { 12.0f, 15.0f, 24.0f })
            EXPECT_FLOAT_EQ (juce::Font (height).getStringWidthFloat (text),
                             uiFont().withHeight (height).getStringWidthFloat (text)) << height;

        EXPECT_EQ (juce::Font (15.0f).getTypefacePtr().get(), uiFont().getTypefacePtr().get());
    }

    TEST (LabelDrawing, NoOutlineIsDrawnWhetherEditingOrNot)
    {
        GloamLookAndFeel lookAndFeel;
        juce::Label label ({}, "Mix");
        label.setLookAndFeel (&lookAndFeel);
        label.setColour (juce::Label::outlineColourId, juce::Colours::red);
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        label.setBounds (0, 0, 80, 30);

        const auto image = label.createComponentSnapshot (label.getLocalBounds(), true, 1.0f);
        bool anyText = false;

        for (int x = 0; x < 80; ++x)
        {
            EXPECT_EQ (image.getPixelAt (x, 0).getAlpha(), 0);
            EXPECT_EQ (image.getPixelAt (x, 29).getAlpha(), 0);
        }

        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 80; ++x)
                anyText = anyText || image.getPixelAt (x, y).getAlpha() > 128;

        EXPECT_TRUE (anyText);
        label.setLookAndFeel (nullptr);
    }

    //==============================================================================
    struct GridCase
    {
        float a, d, r;
        double step;
        std::vector<double> gridSeconds;
    };

    TEST (EnvelopeDrawing, GridStepsFollowTheTimeSpanAndSkipTheSustainHold)
    {
        constexpr int w = 170, h = 90;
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
            const auto scale = (float) (w / total);

            EXPECT_EQ (shape.gridStepSeconds, c.step) << "T = " << total;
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

        for (const auto& c : { Case { 0.5f, 1.0f, 0.6f, 2.5f }, Case { 0.0f, 0.0f, 1.0f, 0.0f },
                               Case { 8.0f, 8.0f, 0.0f, 8.0f }, Case { 0.02f, 0.2f, 0.6f, 0.5f } })
        {
            const auto shape = ADSREditor::Viewer::computeShape (c.a, c.d, c.s, c.r, w, h);
            const auto pps = (float) (w / ((double) (c.a + c.d + c.r) + 1.0));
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

        EXPECT_TRUE (sameColour (image.getPixelAt ((int) (1.5f * shape.pixelsPerSecond), 2), juce::Colours::black));

        // The sustain hold is a horizontal accent line half way between the margins.
        const auto holdMiddleX = (int) (3.5f * shape.pixelsPerSecond);
        const auto sustainY = (int) std::lround (shape.corners[2].y);
        EXPECT_TRUE (sameColour (image.getPixelAt (holdMiddleX, sustainY), accentColour, 60));
        EXPECT_TRUE (sameColour (image.getPixelAt (holdMiddleX, sustainY + 6), juce::Colours::black));
    }

    //==============================================================================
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

    //==============================================================================
    TEST (DelayDrawing, EchoBarsFollowTimeAndFeedback)
    {
        const juce::Rectangle<int> bounds (0, 0, 360, 80);
        const auto innerLeft = 10.0f, innerWidth = 340.0f, innerHeight = 60.0f;

        EXPECT_EQ (DelayDisplay::echoBars (375.0f, 0.0f, bounds).size(), 1u);
        EXPECT_EQ (DelayDisplay::echoBars (2.0f, 0.99f, bounds).size(), 459u);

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
            EXPECT_NEAR (bars[n].getX(), innerLeft + 375.0f * (float) (n + 1) / 4000.0f * innerWidth, 1e-3f);
            EXPECT_EQ (bars[n].getWidth(), 5.0f);
        }

        for (const auto& bar : DelayDisplay::echoBars (100.0f, 0.9f, { 0, 0, 360, 20 }))
            EXPECT_EQ (bar.getHeight(), 0.0f);
    }

    TEST_F (EditorTest, DelayPictureFollowsTheParameters)
    {
        auto* display = findOne<DelayDisplay> (window());
        const auto countBars = [display]
        {
            const auto image = display->createComponentSnapshot (display->getLocalBounds(), true, 1.0f);
            const auto y = display->getHeight() / 2;
            int bars = 0;
            bool inside = false;

            for (int x = 0; x < image.getWidth(); ++x)
            {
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
            return image.getPixelAt (10 + (int) std::lround (340.0 / 4.0) + 2, display->getHeight() / 2).getAlpha();
        };

        setParameter ("DelayMix", 0.0f);
        EXPECT_NEAR (echoAlpha(), 0.3 * 255, 3);
        setParameter ("DelayMix", 1.0f);
        EXPECT_EQ (echoAlpha(), 255);
    }

    //==============================================================================
    TEST (ScopeDrawing, SilenceIsAVerticalLineDownTheMiddle)
    {
        ScopeBuffer scope;
        WaveformDisplay display (scope);
        display.setBounds (0, 0, 200, 583);
        display.timerCallback();

        const auto points = pathPoints (WaveformDisplay::tracePath (scope.readout.data(), ScopeBuffer::capacity, { 0, 0, 200, 500 }));
        ASSERT_EQ (points.size(), (size_t) ScopeBuffer::capacity + 1);

        for (const auto& p : points)
            EXPECT_EQ (p.x, 100.0f);

        EXPECT_EQ (points.back().y, 500.0f * 511.0f / 512.0f);

        const auto& image = display.getImage();

        for (int y = 10; y < 490; y += 10)
        {
            EXPECT_TRUE (sameColour (image.getPixelAt (100, y), juce::Colours::white, 30)) << y;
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

        EXPECT_EQ (scope.readout[510], 0.25f);
        EXPECT_EQ (scope.readout[511], 0.0f);

        const auto points = pathPoints (WaveformDisplay::tracePath (scope.readout.data(), ScopeBuffer::capacity, { 0, 0, 200, 500 }));
        EXPECT_FLOAT_EQ (points[1].x, 100.0f) << "faded in from the top centre";
        EXPECT_NEAR (points[1 + 256].x, 30.0f, 1e-3f) << "70 % of the half width to the left at mid-height";
        EXPECT_NEAR (points[1 + 400].x, 30.0f, 1e-3f);
        EXPECT_FLOAT_EQ (points.back().x, 100.0f) << "entry 511 is always 0";

        const auto firstFrame = display.getImage().createCopy();
        EXPECT_TRUE (sameColour (firstFrame.getPixelAt (30, 300), juce::Colours::white, 30));

        display.timerCallback(); // nothing new arrived: the same picture again

        for (int y = 0; y < 500; y += 7)
            for (int x = 0; x < 200; x += 3)
                ASSERT_EQ (display.getImage().getPixelAt (x, y).getARGB(), firstFrame.getPixelAt (x, y).getARGB()) << x << "," << y;

        // Very quiet signals are enlarged 70 times at most.
        const std::vector<float> quiet (100, 0.001f);
        const auto quietPoints = pathPoints (WaveformDisplay::tracePath (quiet.data(), (int) quiet.size(), { 0, 0, 200, 500 }));
        EXPECT_NEAR (quietPoints[1 + 80].x, 100.0f - 100.0f * 0.07f, 1e-3f);
    }

    //==============================================================================
    TEST (KeyboardDrawing, BlackKeysAreFlatAndLightUpWhenPressed)
    {
        juce::MidiKeyboardState state;
        GloamLookAndFeel lookAndFeel;
        GloamKeyboardComponent keyboard (state);
        keyboard.setLookAndFeel (&lookAndFeel);
        keyboard.setBounds (0, 0, 1000, 75);

        state.noteOn (1, 61, 1.0f); // C#4, a black key
        state.noteOn (1, 60, 1.0f); // C4, a white key
        const auto image = keyboard.createComponentSnapshot (keyboard.getLocalBounds(), true, 1.0f);

        const auto centreOf = [&] (int note) { return keyboard.getRectangleForKey (note).getCentre().toInt(); };
        const auto restingBlack = juce::Colour (0xff3c677e);

        const auto atRest = keyboard.getRectangleForKey (63); // D#4
        ASSERT_FALSE (atRest.isEmpty());

        // Uniform colour all over the key: no brighter inner highlight.
        for (float fx = 0.2f; fx < 0.9f; fx += 0.2f)
            for (float fy = 0.1f; fy < 0.95f; fy += 0.2f)
            {
                const auto p = juce::Point<float> (atRest.getX() + atRest.getWidth() * fx, atRest.getY() + atRest.getHeight() * fy).toInt();
                EXPECT_TRUE (sameColour (image.getPixelAt (p.x, p.y), restingBlack)) << fx << "," << fy;
            }

        EXPECT_TRUE (sameColour (image.getPixelAt (centreOf (61).x, centreOf (61).y), accentColour)) << "pressed black key";

        // White keys: black at rest, accent when pressed (below the black keys).
        const auto whiteAt = [&] (int note) { auto r = keyboard.getRectangleForKey (note); return image.getPixelAt ((int) r.getCentreX(), (int) (r.getY() + r.getHeight() * 0.9f)); };
        EXPECT_TRUE (sameColour (whiteAt (64), juce::Colours::black));
        EXPECT_TRUE (sameColour (whiteAt (60), accentColour));

        keyboard.setLookAndFeel (nullptr);
    }

    TEST (KeyboardButton, IconBrightnessFollowsKeyboardAndMouse)
    {
        struct Row
        {
            bool shown, highlighted, down;
            float alpha;
        };

        for (const auto& row : { Row { false, false, false, 0.4f }, Row { false, true, false, 0.5f },
                                 Row { false, true, true, 0.6f }, Row { true, false, false, 0.8f },
                                 Row { true, true, true, 1.0f } })
            EXPECT_FLOAT_EQ (KeyboardToggleButton::iconAlpha (row.shown, row.highlighted, row.down), row.alpha);

        KeyboardToggleButton button;
        button.setBounds (0, 0, 50, 50);

        const auto maxAlpha = [&button]
        {
            const auto image = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
            int maximum = 0;

            for (int y = 0; y < 50; ++y)
                for (int x = 0; x < 50; ++x)
                {
                    const auto pixel = image.getPixelAt (x, y);
                    maximum = std::max (maximum, (int) pixel.getAlpha());

                    if (x < 9 || y < 9 || x > 40 || y > 40)
                        EXPECT_EQ (pixel.getAlpha(), 0) << "the icon stays 10 pixels inside the button";
                }

            return maximum;
        };

        EXPECT_NEAR (maxAlpha(), 0.4 * 255, 3);
        button.keyboardShown = true;
        EXPECT_NEAR (maxAlpha(), 0.8 * 255, 3);
    }

    //==============================================================================
    struct SnapshotCase
    {
        const char* fileName;
        int width;
        bool keyboardShown;
    };

    TEST_F (EditorTest, SnapshotsOfTheWholeWindow)
    {
        ASSERT_TRUE (snapshotDirectory().createDirectory());

        // A steady tone gives the scope something to draw.
        processor.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 57, 0.8f), 0);

        for (int block = 0; block < 20; ++block)
        {
            processor.processBlock (buffer, midi);
            midi.clear();
        }

        auto* scope = findOne<WaveformDisplay> (window());
        scope->timerCallback();

        for (const auto& c : { SnapshotCase { "editor-default.png", 1000, false },
                               SnapshotCase { "editor-keyboard.png", 1000, true },
                               SnapshotCase { "editor-width-800.png", 800, false } })
        {
            editor.reset();
            editor = openEditor (processor);
            findOne<WaveformDisplay> (window())->timerCallback();

            if (c.keyboardShown)
                clickKeyboardButton();

            window().setSize (c.width, c.keyboardShown ? 700 : 625);
            const auto image = window().createComponentSnapshot (window().getLocalBounds(), true, 1.0f);
            const auto file = snapshotDirectory().getChildFile (c.fileName);
            file.deleteFile();

            {
                juce::FileOutputStream stream (file);
                ASSERT_TRUE (stream.openedOk()) << file.getFullPathName();
                ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
            }

            const auto reloaded = juce::ImageFileFormat::loadFrom (file);
            ASSERT_EQ (reloaded.getWidth(), c.width) << c.fileName;
            ASSERT_EQ (reloaded.getHeight(), c.keyboardShown ? 700 : 625) << c.fileName;

            // The background covers the window, dark with a faint blue-green cast.
            double red = 0, green = 0, blue = 0;
            int samples = 0;

            // (Sampled in the header between the preset box and the title.)
            for (int y = 2; y < 48; y += 3)
                for (int x = 200; x < c.width / 2 - 110; x += 4)
                {
                    const auto p = image.getPixelAt (x, y);
                    EXPECT_EQ (p.getAlpha(), 255);
                    red += p.getRed(), green += p.getGreen(), blue += p.getBlue();
                    ++samples;
                }

            ASSERT_GT (samples, 0);
            EXPECT_LT (green / samples, 40.0) << c.fileName;
            EXPECT_GT (green, red) << c.fileName;
            EXPECT_GT (blue, red) << c.fileName;

            // The title is drawn in white near the top centre.
            bool titleDrawn = false;

            for (int y = 0; y < 50 && ! titleDrawn; ++y)
                for (int x = c.width / 2 - 100; x < c.width / 2 + 100; ++x)
                    titleDrawn = titleDrawn || brightness (image.getPixelAt (x, y)) > 0.9f;

            EXPECT_TRUE (titleDrawn) << c.fileName;

            if (c.keyboardShown)
            {
                auto* keyboard = findOne<GloamKeyboardComponent> (window());
                const auto key = keyboard->getRectangleForKey (61).getCentre().toInt() + keyboard->getPosition();
                EXPECT_TRUE (sameColour (image.getPixelAt (key.x, key.y), juce::Colour (0xff3c677e))) << "a black key";
            }
        }
    }

    //==============================================================================
    // The oscillator choice: the menu a right click opens, where right clicks land, and
    // the mark of smooth oscillators in the "Oscillator" group's title.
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

    //==============================================================================
    TEST (EditorConcurrency, OpeningAndClosingWhileAudioRendersAndParametersMove)
    {
        GloamAudioProcessor processor;
        processor.prepareToPlay (44100.0, 256);

        std::atomic<bool> stop { false };
        std::atomic<int> blocksRendered { 0 };
        std::atomic<bool> allFinite { true };

        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            auto* delayTime = processor.parameters.getParameter (ParameterIDs::delayTime);
            auto* attack = processor.parameters.getParameter ("Amplitude.Attack");
            auto* shape = processor.parameters.getParameter (ParameterIDs::shape);

            for (int block = 0; ! stop.load() || block < 50; ++block)
            {
                midi.clear();

                if (block % 20 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (block / 20) % 24, 0.9f), 0);

                if (block % 20 == 10)
                    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

                // Host automation arrives on the audio thread.
                const auto phase = (float) (block % 100) / 100.0f;
                delayTime->setValueNotifyingHost (phase);
                attack->setValueNotifyingHost (1.0f - phase);
                shape->setValueNotifyingHost (phase);

                processor.processBlock (buffer, midi);

                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        if (! std::isfinite (buffer.getSample (channel, i)))
                            allFinite = false;

                blocksRendered.fetch_add (1);
            }
        });

        for (int round = 0; round < 12; ++round)
        {
            auto editor = openEditor (processor);
            ASSERT_NE (editor, nullptr);
            EXPECT_EQ (processor.getActiveEditor(), editor.get());
            EXPECT_EQ (editor->getHeight(), 625) << "every editor starts with the keyboard hidden";

            auto* scope = findOne<WaveformDisplay> (*editor);
            processor.keyboardState.noteOn (1, 60 + round, 0.7f);

            for (int frame = 0; frame < 4; ++frame)
            {
                scope->timerCallback();
                runPendingMessages();
                editor->createComponentSnapshot (editor->getLocalBounds(), true, 0.5f);
            }

            if (round % 2 == 0)
            {
                findOne<KeyboardToggleButton> (*editor)->triggerClick();
                runPendingMessages();
                EXPECT_EQ (editor->getHeight(), 700);
            }

            processor.keyboardState.noteOff (1, 60 + round, 0.0f);
            editor.reset();
            EXPECT_EQ (processor.getActiveEditor(), nullptr);
            runPendingMessages();
        }

        stop = true;
        audio.join();

        EXPECT_GE (blocksRendered.load(), 50);
        EXPECT_TRUE (allFinite.load());

        // With no editor left, notifications from the audio thread reach nobody stale.
        processor.parameters.getParameter (ParameterIDs::delayTime)->setValueNotifyingHost (0.25f);
        runPendingMessages();
    }
}
