// The editor window: where its parts sit at each width and with the keyboard shown,
// the state a new window starts in, the preset box, pictures of the whole window, and
// its lifecycle while audio renders. Everything is drawn off-screen
// (createComponentSnapshot), so no display is needed; the snapshot test leaves PNG
// pictures of the window in the build tree.

#include "EditorFixture.h"
#include "editor/GloamAudioProcessorEditor.h"
#include "editor/GloamKeyboardComponent.h"
#include "editor/KeyboardToggleButton.h"
#include "editor/Links.h"
#include "editor/WaveformDisplay.h"
#include "processor/Parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ostream>
#include <thread>

namespace
{
    using namespace EditorTestSupport;

    //==============================================================================
    struct LayoutCase
    {
        int width;
        bool keyboardShown;

        // GoogleTest finds this by argument-dependent lookup, so a failing case prints as "width
        // 800, keyboard shown" instead of raw bytes.
        friend void PrintTo (const LayoutCase& c, std::ostream* os)
        {
            *os << "width " << c.width << (c.keyboardShown ? ", keyboard shown" : "");
        }
    };

    // Adds a parameter to the plain fixture, so each layout case gets its own newly set up
    // fixture.
    class EditorLayoutTest : public EditorTest,
                             public ::testing::WithParamInterface<LayoutCase>
    {
    };

    TEST_P (EditorLayoutTest, ComponentsSitInTheirRectangles)
    {
        const auto [w, keyboardShown] = GetParam();

        if (keyboardShown)
            clickKeyboardButton();

        // Showing the keyboard has already taken the height to 700, so this changes only the
        // width. A height that does not match the keyboard's state would test a layout the window
        // never has.
        window().setSize (w, keyboardShown ? 700 : 625);

        using R = juce::Rectangle<int>;
        // Bounds are relative to the parent, here the panel at 100 %. The right-hand column hangs
        // on w and the left one is fixed, so the scope takes what is left between them: 200 pixels
        // at 1000, none at 800. The title's x is min (398, 450) = 398 at width 1000 and min (298,
        // 250) = 250 at 800, where its right edge, 450, just touches "contribute".
        const std::vector<std::pair<juce::Component*, R>> expected {
            { findOne<juce::ComboBox> (window()), R (10, 10, 180, 30) },
            // 2 pixels left of the centre, or left of "contribute" where that is too narrow.
            { title(), R (std::min (w / 2 - 102, w - 550), 0, 200, 50) },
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
            // A failed lookup gives null, which the next line would dereference, so this has to
            // stop the test. The row number is the only clue to which entry was not found.
            ASSERT_NE (expected[i].first, nullptr) << "row " << i;
            EXPECT_EQ (expected[i].first->getBounds(), expected[i].second)
                << "row " << i << ": " << expected[i].first->getBounds().toString();
        }

        // The search goes through child components whether visible or not, so a hidden keyboard is
        // found too and must report itself invisible.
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
                                  // GoogleTest accepts only letters, digits and underscores here,
                                  // and names must be unique within the suite, hence "Width800"
                                  // and "Width800WithKeyboard".
                                  return "Width" + std::to_string (info.param.width) + (info.param.keyboardShown ? "WithKeyboard" : "");
                              });

    TEST_F (EditorTest, KeyboardButtonTogglesHeightAndKeepsThePanelInPlace)
    {
        // Reads the bounds afresh on each call, so that the lists from before, during and after
        // the toggle can be compared. The keyboard and the resize corner are left out because they
        // are the parts that may change with the window's height.
        const auto boundsOfPanel = [this]
        {
            std::vector<juce::Rectangle<int>> bounds;

            // The widgets share one panel with the keyboard.
            for (auto* child : findOne<GloamKeyboardComponent> (window())->getParentComponent()->getChildren())
                if (dynamic_cast<GloamKeyboardComponent*> (child) == nullptr && dynamic_cast<juce::ResizableCornerComponent*> (child) == nullptr)
                    bounds.push_back (child->getBounds());

            return bounds;
        };

        const auto before = boundsOfPanel();
        // Both pointers stay in use through the two toggles below, which holds only as long as
        // toggling keeps the same components and does not rebuild them.
        auto* keyboard = findOne<GloamKeyboardComponent> (window());
        auto* button = findOne<KeyboardToggleButton> (window());

        clickKeyboardButton();
        EXPECT_EQ (window().getHeight(), 700);
        EXPECT_EQ (window().getWidth(), 1000);
        EXPECT_TRUE (keyboard->isVisible());
        EXPECT_TRUE (button->keyboardShown);
        EXPECT_EQ (keyboard->getBounds(), juce::Rectangle<int> (0, 625, 1000, 75));
        // The extra 75 pixels go on at the bottom (625 + 75 = 700), so no other widget may move.
        EXPECT_EQ (boundsOfPanel(), before);

        // The height cannot be dragged, the width stays within 800 to 1000.
        window().setBoundsConstrained ({ 0, 0, 1400, 900 });
        // setBoundsConstrained applies the window's size limits, as dragging does, while setSize
        // goes round them. With the keyboard shown the only height allowed is 700: 900 comes down
        // to it here, and 625 goes up to it in the next case.
        EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (0, 0, 1000, 700));
        window().setBoundsConstrained ({ 0, 0, 500, 625 });
        EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (0, 0, 800, 700));
        // Back to the width at which "before" was taken; at 800 the right-hand column sits further
        // left and the last comparison would fail.
        window().setSize (1000, 700);

        clickKeyboardButton();
        EXPECT_EQ (window().getHeight(), 625);
        EXPECT_FALSE (keyboard->isVisible());
        EXPECT_FALSE (button->keyboardShown);
        EXPECT_EQ (boundsOfPanel(), before);
    }

    TEST_F (EditorTest, FreshEditorStartsInItsInitialState)
    {
        // Whatever the previous window showed, a new one starts with the keyboard hidden;
        // the box shows the preset the processor last loaded, none here.
        clickKeyboardButton();
        // The old window has to go first. While an editor is active, createEditorIfNeeded returns
        // that same one, and the assignment would then delete the very object it had just been
        // given.
        editor.reset();
        editor = openEditor (processor);

        EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (0, 0, 1000, 625));

        auto* box = findOne<juce::ComboBox> (window());
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getText(), "");
        EXPECT_EQ (box->getTextWhenNothingSelected(), "-- presets --");

        ASSERT_NE (title(), nullptr);
        EXPECT_EQ (title()->getFont().getHeight(), 40.0f);
        EXPECT_FALSE (findOne<GloamKeyboardComponent> (window())->isVisible());
        EXPECT_FALSE (findOne<KeyboardToggleButton> (window())->keyboardShown);

        struct LinkRow
        {
            const char* text;
            const char* url;
            // Whether the link must have a tooltip; the check works both ways, so an unexpected
            // tooltip fails as well.
            bool hasTooltip;
        };

        for (const auto& row : { LinkRow { "elm hollow", GloamLinks::artistPage, false },
                                 LinkRow { "brennow", GloamLinks::makerHomePage, false },
                                 LinkRow { "contribute", GloamLinks::contributePage, true } })
        {
            auto* button = link (row.text);
            ASSERT_NE (button, nullptr) << row.text;
            // With false, toString leaves out any query parameters, so only the address itself is
            // compared.
            EXPECT_EQ (button->getURL().toString (false), row.url);
            EXPECT_TRUE (button->getURL().toString (false).startsWith ("https://brennow.example/"));
            EXPECT_EQ (button->getTooltip().isNotEmpty(), row.hasTooltip) << row.text;
        }

        // Every parameter has exactly one dial.
        const auto dials = findAll<LabelledDial> (window());
        // The equal totals and the count of one per ID below work together: with both true, no
        // dial can be left over with an unknown or repeated ID.
        EXPECT_EQ (dials.size(), (size_t) processor.getParameters().size());

        for (auto* parameter : processor.getParameters())
        {
            // The base type that getParameters hands out has no ID, so each parameter is cast to
            // the ranged type, which every parameter here must be.
            const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
            EXPECT_EQ (std::count_if (dials.begin(), dials.end(), [&] (auto* d) { return d->getComponentID() == id; }), 1) << id;
        }
    }

    TEST_F (EditorTest, ChoosingThirdPresetLoadsItAndDialsFollow)
    {
        auto* box = findOne<juce::ComboBox> (window());
        auto& browser = dynamic_cast<GloamAudioProcessorEditor&> (window()).getPresetBrowser();
        // Index 2 is the third preset. With fewer than three, at() throws and the test fails
        // instead of reading past the end.
        const auto& preset = processor.presets.at (2);
        int changedFromDefault = 0;

        // The menu's third item, as the box's menu offers it.
        const auto menu = browser.createMenu();
        // Counts only items with a positive ID. Separators and headings have ID 0 and stop the
        // condition before the increment, so they do not shift the count. It goes on rising past
        // 3, so just one item is chosen.
        int third = 0;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().itemID > 0 && ++third == 3)
            {
                EXPECT_EQ (it.getItem().text, preset.name);
                browser.menuItemChosen (it.getItem().itemID);
            }

        // The box and the dials may follow the new values through queued messages, so the queue is
        // emptied before they are read.
        runPendingMessages();

        EXPECT_EQ (box->getText(), preset.name);

        for (auto* element : preset.state->getChildWithTagNameIterator ("PARAM"))
        {
            const auto id = element->getStringAttribute ("id");
            auto* parameter = processor.parameters.getParameter (id);
            ASSERT_NE (parameter, nullptr) << id;

            // The trip to 0..1 and back clamps the stored value to the parameter's range and snaps
            // it to its steps, giving the value the parameter can really hold.
            const auto expected = parameter->convertFrom0to1 (parameter->convertTo0to1 ((float) element->getDoubleAttribute ("value")));
            // The tolerance grows with the value, because floats get coarser: 0.0001 for an
            // expected 0.5, but 0.2 for 2000.
            EXPECT_NEAR (parameterValue (id), expected, 1e-4f * std::max (1.0f, std::abs (expected))) << id;

            auto* d = dial (id);
            ASSERT_NE (d, nullptr) << id;
            // The dial is compared with the parameter, not with the preset, so a failure here
            // alone points at the dial's link to its parameter.
            EXPECT_NEAR (d->getSlider().getValue(), parameterValue (id), 1e-4 * std::max (1.0f, std::abs (expected))) << id;

            if (std::abs (expected - parameter->convertFrom0to1 (parameter->getDefaultValue())) > 1e-4f)
                ++changedFromDefault;
        }

        EXPECT_GE (changedFromDefault, 5); // the preset really differs from the defaults
    }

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

        // 20 blocks of 512 samples are 10240, about 0.21 s at 48 kHz. The note is sent in the
        // first block only and never released, so it is still held at the end.
        for (int block = 0; block < 20; ++block)
        {
            processor.processBlock (buffer, midi);
            midi.clear();
        }

        auto* scope = findOne<WaveformDisplay> (window());
        // Called by hand so that the scope updates now, without waiting for its timer. This
        // pointer dies when the loop below closes the window, which is why the loop looks the
        // scope up again.
        scope->timerCallback();

        for (const auto& c : { SnapshotCase { "editor-default.png", 1000, false },
                               SnapshotCase { "editor-keyboard.png", 1000, true },
                               SnapshotCase { "editor-width-800.png", 800, false } })
        {
            // A new window for each picture starts with the keyboard hidden, so the third case
            // does not inherit it from the second.
            editor.reset();
            editor = openEditor (processor);
            findOne<WaveformDisplay> (window())->timerCallback();

            if (c.keyboardShown)
                clickKeyboardButton();

            window().setSize (c.width, c.keyboardShown ? 700 : 625);
            const auto image = window().createComponentSnapshot (window().getLocalBounds(), true, 1.0f);
            const auto file = snapshotDirectory().getChildFile (c.fileName);
            // FileOutputStream appends to an existing file, so a picture from an earlier run has
            // to be removed first.
            file.deleteFile();

            {
                // The inner scope closes the stream, and so flushes it, before the file is read
                // back below.
                juce::FileOutputStream stream (file);
                ASSERT_TRUE (stream.openedOk()) << file.getFullPathName();
                ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
            }

            // If the file cannot be decoded the image is null and 0 pixels wide, so the size check
            // catches that too.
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
                    // 16 rows by 48 columns give 768 samples at width 1000; at 800 there are 23
                    // columns and 368 samples.
                    ++samples;
                }

            ASSERT_GT (samples, 0);
            EXPECT_LT (green / samples, 40.0) << c.fileName;
            // The sums can be compared without dividing, since all three come from the same number
            // of samples.
            EXPECT_GT (green, red) << c.fileName;
            EXPECT_GT (blue, red) << c.fileName;

            // The title is drawn in white near the top centre.
            bool titleDrawn = false;

            // One bright pixel is enough. The outer loop stops after the row that has it; the
            // inner loop always finishes its row.
            for (int y = 0; y < 50 && ! titleDrawn; ++y)
                for (int x = c.width / 2 - 100; x < c.width / 2 + 100; ++x)
                    titleDrawn = titleDrawn || brightness (image.getPixelAt (x, y)) > 0.9f;

            EXPECT_TRUE (titleDrawn) << c.fileName;

            if (c.keyboardShown)
            {
                auto* keyboard = findOne<GloamKeyboardComponent> (window());
                // The key's rectangle is relative to the keyboard, so the keyboard's own position
                // is added to reach the picture's pixels. That is enough only at 100 % zoom and a
                // snapshot scale of 1.
                const auto key = keyboard->getRectangleForKey (61).getCentre().toInt() + keyboard->getPosition();
                EXPECT_TRUE (sameColour (image.getPixelAt (key.x, key.y), juce::Colour (0xff3c677e))) << "a black key";
            }
        }
    }

    TEST (EditorConcurrency, OpeningAndClosingWhileAudioRendersAndParametersMove)
    {
        GloamAudioProcessor processor;
        processor.prepareToPlay (44100.0, 256);

        // The two threads share these three atomics. They and the processor are declared before
        // the thread, which uses them by reference until it is joined.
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

            // Runs until told to stop, but for at least 50 blocks even if the windows are done
            // sooner, so the final count holds on a slow machine.
            for (int block = 0; ! stop.load() || block < 50; ++block)
            {
                midi.clear();

                // A note starts every 20 blocks and all notes are released 10 blocks later. The
                // pitch climbs from 48 to 71 and starts over: block 20 plays 49, block 480 plays
                // 48 again.
                if (block % 20 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (block / 20) % 24, 0.9f), 0);

                if (block % 20 == 10)
                    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

                // Host automation arrives on the audio thread.
                const auto phase = (float) (block % 100) / 100.0f;
                // The phase climbs from 0 to 0.99 over 100 blocks and then drops back to 0, so the
                // parameters get small steps and a full jump. Listeners are called on this thread,
                // while the main thread may be opening, painting or deleting the editor.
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
            // Changes the keyboard state from this thread while the audio thread is rendering.
            processor.keyboardState.noteOn (1, 60 + round, 0.7f);

            for (int frame = 0; frame < 4; ++frame)
            {
                scope->timerCallback();
                runPendingMessages();
                // The picture is thrown away; what matters is that everything paints while the
                // audio thread is changing the parameters.
                editor->createComponentSnapshot (editor->getLocalBounds(), true, 0.5f);
            }

            if (round % 2 == 0)
            {
                // triggerClick only posts a message, so the height changes once the queue has run.
                // Only even rounds click, so six windows are closed with the keyboard shown and
                // six with it hidden.
                findOne<KeyboardToggleButton> (*editor)->triggerClick();
                runPendingMessages();
                EXPECT_EQ (editor->getHeight(), 700);
            }

            processor.keyboardState.noteOff (1, 60 + round, 0.0f);
            // The deleter tells the processor before it deletes the editor, which is what makes
            // getActiveEditor return null on the next line.
            editor.reset();
            EXPECT_EQ (processor.getActiveEditor(), nullptr);
            // Messages posted while the window was open may still be queued; delivering them now
            // shows that none needs the deleted editor.
            runPendingMessages();
        }

        // The flag must be set before the join, or the audio loop would never end. After the join
        // the results below are final.
        stop = true;
        audio.join();

        EXPECT_GE (blocksRendered.load(), 50);
        EXPECT_TRUE (allFinite.load());

        // With no editor left, notifications from the audio thread reach nobody stale.
        processor.parameters.getParameter (ParameterIDs::delayTime)->setValueNotifyingHost (0.25f);
        runPendingMessages();
    }
}
