// The built VST3's editor shown in a host's window and played with the screen's pointer,
// as a user plays it: a key of the on-screen keyboard around blocks of no samples, a key
// the host plays too, a dial dragged while the host records, the oscillator menu of a
// right click and a dial's menu learning a controller, and the preset arrows and the
// wheel over the preset box; and the window at the host's display scale and the user's
// zoom, as the screen shows it. Needs a display (the test command runs the suite under
// Xvfb).

#include "HostRecord.h"
#include "HostedPlugin.h"
#include "ScreenPicture.h"
#include "ScreenPointer.h"
#include "TestHelpers.h"
#include "editor/GloamAudioProcessorEditor.h"
#include "editor/WindowZoom.h"
#include "processor/GloamAudioProcessor.h"
#include "processor/PresetLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <utility>

namespace
{
    void runMessagesFor (int milliseconds)
    {
        TestHelpers::runMessagesUntil ([] { return false; }, milliseconds);
    }

    /** The hosted editor in a window of its own at the top-left corner of the screen. */
    class ShownEditor
    {
    public:
        /** The size the window takes once the plug-in's is embedded: 1000 x 625 at 100 %. */
        explicit ShownEditor (juce::AudioPluginInstance& instance, juce::Point<int> expectedSize = { 1000, 625 })
            : editor (instance.createEditorIfNeeded())
        {
            if (editor == nullptr)
                return;

            editor->setTopLeftPosition (0, 0);
            editor->addToDesktop (0);
            editor->setVisible (true);

            // The plug-in's own window is embedded once the host's is on screen.
            TestHelpers::runMessagesUntil ([this, expectedSize] { return editor->getWidth() == expectedSize.x && editor->getHeight() == expectedSize.y; });
            runMessagesFor (300);
        }

        // The host's editor window tells the processor itself that it goes. The framework's
        // embedding component answers a resize of the plug-in's window with a message that
        // holds a plain pointer to itself (XEmbedComponent, ConfigureNotify): the messages
        // are run out before it goes, so that none is delivered to it once deleted.
        ~ShownEditor()
        {
            runMessagesFor (100);
        }

        juce::AudioProcessorEditor* get() const noexcept { return editor.get(); }

        /** Where a point of the editor lies on the screen. */
        juce::Point<int> onScreen (int x, int y) const { return editor->localPointToGlobal (juce::Point<int> (x, y)); }

    private:
        std::unique_ptr<juce::AudioProcessorEditor> editor;
    };

    void clickAt (ScreenPointer& pointer, juce::Point<int> where)
    {
        pointer.moveTo (where.x, where.y);
        runMessagesFor (30);
        pointer.pressLeftButton();
        runMessagesFor (60);
        pointer.releaseLeftButton();
        runMessagesFor (60);
    }

    // In editor coordinates: the keyboard button beside "Globals", the middle C key (note
    // 60, the 23rd white key from the keyboard's left end, 16 pixels each) low on its
    // white part, and the knob of "Cutoff", the first dial of "Filter".
    const juce::Point<int> keyboardButton { 975, 555 };
    const juce::Point<int> middleC { 22 * 16 + 8, 625 + 68 };
    const juce::Point<int> cutoffKnob { 80, 560 };

    // The picture of the "Oscillator" group below its dials, and the header's background
    // between the preset box and the title.
    const juce::Point<int> oscillatorPicture { 200, 220 };
    const juce::Point<int> headerBackground { 300, 25 };

    /** Blocks of no samples, each followed by 30 ms of the message loop. */
    void emptyBlocks (juce::AudioPluginInstance& instance, int count)
    {
        juce::AudioBuffer<float> empty (2, 0);
        juce::MidiBuffer noEvents;

        for (int i = 0; i < count; ++i)
        {
            instance.processBlock (empty, noEvents);
            runMessagesFor (30);
        }
    }

    /** A hosted instance with the effects mixed out, so that the output is the voices alone. */
    std::unique_ptr<juce::AudioPluginInstance> dryInstance()
    {
        auto instance = HostedPlugin::load (44100.0, 512);

        if (instance != nullptr)
        {
            for (const auto* id : { "PhaserMix", "DelayMix", "Space" })
                HostedPlugin::setPlain (*instance, id, 0.0f);

            HostedPlugin::render (*instance, {}, 512);
        }

        return instance;
    }

    /** Clicks the header's keyboard button; true once the keyboard is out. */
    bool openKeyboard (ScreenPointer& pointer, ShownEditor& shown)
    {
        clickAt (pointer, shown.onScreen (keyboardButton.x, keyboardButton.y));
        return TestHelpers::runMessagesUntil ([&] { return shown.get()->getHeight() == 700; });
    }

    /** The note the user played sounds in the next half second and has stopped a second
        later (the default release is half a second: a key left down would sound on). */
    void expectHeardThenStopped (juce::AudioPluginInstance& instance, const char* what)
    {
        const auto played = HostedPlugin::render (instance, {}, 22050, 512);
        EXPECT_TRUE (TestHelpers::allFiniteAndNormal (played));
        EXPECT_GT (played.getMagnitude (0, 0, played.getNumSamples()), 0.01f) << what << " is heard";

        const auto later = HostedPlugin::render (instance, {}, 44100, 512);
        EXPECT_LT (later.getMagnitude (0, 44100 - 4096, 4096), 1.0e-5f) << what << " stopped";
    }
}

TEST (HostedEditor, KeyPlayedAroundBlocksWithoutSamplesIsHeardAndStops)
{
    ScreenPointer pointer;
    ASSERT_TRUE (pointer.isAvailable()) << "needs an X display with the XTest extension (run under xvfb-run)";

    const auto instance = dryInstance();
    ASSERT_NE (instance, nullptr);
    ShownEditor shown (*instance);
    ASSERT_NE (shown.get(), nullptr);

    ASSERT_TRUE (openKeyboard (pointer, shown))
        << "the keyboard did not come out: the pointer does not reach the plug-in's window";

    // While the key goes down and comes up, the host sends only blocks of no samples,
    // for long enough that the plug-in has handled each move of the pointer, even on a
    // loaded machine.
    const auto key = shown.onScreen (middleC.x, middleC.y);
    pointer.moveTo (key.x, key.y);
    emptyBlocks (*instance, 3);
    pointer.pressLeftButton();
    emptyBlocks (*instance, 8);
    pointer.releaseLeftButton();
    emptyBlocks (*instance, 8);

    expectHeardThenStopped (*instance, "the key");
}

// The user presses a key that the host holds, the host releases its note, the keys
// catch up with the host (the plug-in looks 30 times a second), and only then does the
// user let go: the user's note must stop as the key comes up.
TEST (HostedEditor, KeyTheHostReleasedWhileTheUserHeldItStopsWhenLetGo)
{
    ScreenPointer pointer;
    ASSERT_TRUE (pointer.isAvailable()) << "needs an X display with the XTest extension (run under xvfb-run)";

    const auto instance = dryInstance();
    ASSERT_NE (instance, nullptr);
    ShownEditor shown (*instance);
    ASSERT_NE (shown.get(), nullptr);

    ASSERT_TRUE (openKeyboard (pointer, shown))
        << "the keyboard did not come out: the pointer does not reach the plug-in's window";

    const auto key = shown.onScreen (middleC.x, middleC.y);
    pointer.moveTo (key.x, key.y);
    runMessagesFor (100);

    juce::MidiBuffer hostOn, hostOff;
    hostOn.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    hostOff.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    HostedPlugin::render (*instance, hostOn, 512);
    runMessagesFor (200);

    // The press waits, behind blocks of no samples, for the block that carries the
    // host's release, which it follows.
    pointer.pressLeftButton();
    emptyBlocks (*instance, 8);
    HostedPlugin::render (*instance, hostOff, 512);
    runMessagesFor (200);
    pointer.releaseLeftButton();
    emptyBlocks (*instance, 8);

    expectHeardThenStopped (*instance, "the user's note");
}

TEST (HostedEditor, DraggingADialIsOneGestureTheHostRecords)
{
    ScreenPointer pointer;
    ASSERT_TRUE (pointer.isAvailable()) << "needs an X display with the XTest extension (run under xvfb-run)";

    const auto instance = dryInstance();
    ASSERT_NE (instance, nullptr);
    auto* cutoff = HostedPlugin::findParameter (*instance, "Cutoff");
    ASSERT_NE (cutoff, nullptr);

    HostRecord host (cutoff->getParameterIndex());
    instance->addListener (&host);

    {
        ShownEditor shown (*instance);
        ASSERT_NE (shown.get(), nullptr);

        // "Cutoff" starts at its top; dragging down lowers it.
        const auto knob = shown.onScreen (cutoffKnob.x, cutoffKnob.y);
        pointer.moveTo (knob.x, knob.y);
        runMessagesFor (30);
        pointer.pressLeftButton();

        for (int step = 1; step <= 6; ++step)
        {
            runMessagesFor (20);
            pointer.moveTo (knob.x, knob.y + 6 * step);
        }

        runMessagesFor (30);
        pointer.releaseLeftButton();
        TestHelpers::runMessagesUntil ([&] { const auto e = host.events(); return ! e.empty() && e.back() == "end"; });
    }

    instance->removeListener (&host);
    const auto events = host.events();

    ASSERT_GE (events.size(), 3u) << "the host recorded no gesture";
    EXPECT_EQ (events.front(), "begin");
    EXPECT_EQ (events.back(), "end");
    EXPECT_EQ (std::count (events.begin(), events.end(), "begin"), 1) << "one gesture";
    EXPECT_LT (HostedPlugin::getPlain (*instance, "Cutoff"), 19000.0f);
}

// A right click on the oscillator picture opens the oscillator menu where the pointer
// is; its second item, "Smooth oscillators (alias-suppressed)", one standard item height
// (22 pixels, with the menu's 2-pixel border) below the first, chooses smooth
// oscillators, which the state given to the host then holds. A right click on the
// window's background (in the header, between the preset box and the title) and the
// first item go back to plain.
TEST (HostedEditor, RightClickMenuChoosesTheOscillatorsTheStateThenHolds)
{
    ScreenPointer pointer;
    ASSERT_TRUE (pointer.isAvailable()) << "needs an X display with the XTest extension (run under xvfb-run)";

    const auto instance = dryInstance();
    ASSERT_NE (instance, nullptr);
    ShownEditor shown (*instance);
    ASSERT_NE (shown.get(), nullptr);

    const auto savedChoice = [&]
    {
        const auto bytes = HostedPlugin::componentState (*instance);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
        return xml != nullptr ? xml->getStringAttribute ("oscillators") : juce::String ("(no state)");
    };

    ASSERT_EQ (savedChoice(), "");

    const auto chooseItem = [&] (juce::Point<int> where, int item)
    {
        const auto clicked = shown.onScreen (where.x, where.y);
        pointer.moveTo (clicked.x, clicked.y);
        runMessagesFor (30);
        pointer.pressRightButton();
        runMessagesFor (60);
        pointer.releaseRightButton();
        runMessagesFor (400);
        clickAt (pointer, { clicked.x + 40, clicked.y + 2 + 22 * item - 11 });
        runMessagesFor (200);
    };

    chooseItem (oscillatorPicture, 2);
    EXPECT_TRUE (TestHelpers::runMessagesUntil ([&] { return savedChoice() == "smooth"; }, 2000)) << savedChoice();

    chooseItem (headerBackground, 1);
    EXPECT_TRUE (TestHelpers::runMessagesUntil ([&] { return savedChoice() == ""; }, 2000)) << savedChoice();
}

// A right click on the "Cutoff" knob opens its menu where the pointer is, without turning
// the knob; its first item, under the heading (one and a half item heights, 33 pixels),
// is "Learn MIDI controller". The next controller the host sends, through the VST3's
// MIDI controller parameters, is bound, and moves "Cutoff" from then on; the state given
// to the host holds the binding. A click on the knob while it learns stops the learn.
TEST (HostedEditor, RightClickOnADialLearnsTheNextControllerTheHostSends)
{
    ScreenPointer pointer;
    ASSERT_TRUE (pointer.isAvailable()) << "needs an X display with the XTest extension (run under xvfb-run)";

    const auto instance = dryInstance();
    ASSERT_NE (instance, nullptr);
    ShownEditor shown (*instance);
    ASSERT_NE (shown.get(), nullptr);

    const auto saved = [&]
    {
        const auto bytes = HostedPlugin::componentState (*instance);
        return juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    };
    const auto savedBindings = [&]
    {
        const auto xml = saved();
        const auto* bindings = xml != nullptr ? xml->getChildByName ("MidiBindings") : nullptr;
        return bindings != nullptr ? bindings->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                   : juce::String();
    };
    const auto savedCutoff = [&]
    {
        const auto xml = saved();
        const auto* cutoff = xml != nullptr ? xml->getChildByAttribute ("id", "Cutoff") : nullptr;
        return cutoff != nullptr ? cutoff->getDoubleAttribute ("value") : -1.0;
    };
    const auto sendController = [&] (int number, int value)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, number, value), 17);
        HostedPlugin::render (*instance, midi, 512);
    };

    const auto knob = shown.onScreen (cutoffKnob.x, cutoffKnob.y);
    constexpr int headingHeight = 33;
    const auto learnFromTheMenu = [&]
    {
        pointer.moveTo (knob.x, knob.y);
        runMessagesFor (30);
        pointer.pressRightButton();
        runMessagesFor (60);
        pointer.releaseRightButton();
        runMessagesFor (400);
        clickAt (pointer, { knob.x + 40, knob.y + 2 + headingHeight + 22 / 2 });
        runMessagesFor (200);
    };

    ASSERT_EQ (savedBindings(), "");
    learnFromTheMenu();
    EXPECT_DOUBLE_EQ (savedCutoff(), 20000.0) << "a right click must not turn the knob";

    sendController (74, 90);
    EXPECT_TRUE (TestHelpers::runMessagesUntil ([&] { return savedBindings().isNotEmpty(); }, 2000));
    EXPECT_EQ (savedBindings(), "<MidiBindings><Binding controller=\"74\" parameter=\"Cutoff\"/></MidiBindings>");

    sendController (74, 0);
    EXPECT_DOUBLE_EQ (savedCutoff(), 50.0);

    // Learning again, then a click on the knob: the next controller binds nothing.
    learnFromTheMenu();
    clickAt (pointer, knob);
    sendController (71, 10);
    runMessagesFor (300);
    EXPECT_EQ (savedBindings(), "<MidiBindings><Binding controller=\"74\" parameter=\"Cutoff\"/></MidiBindings>");
    EXPECT_DOUBLE_EQ (savedCutoff(), 50.0) << "the click that stopped the learn must not turn the knob";
}

// A host on a screen of twice the density tells the plug-in (VST3's content scale): the
// window doubles, its limits too, and the screen shows it drawn at that scale, as the
// framework draws the window at twice its size, not the 100 % picture stretched. A
// scale no screen has changes nothing for the worse. With a zoom of 150 % remembered,
// the window opens at 150 % and the host's scale comes on top.
TEST (HostedEditor, HostsDisplayScaleAndTheRememberedZoomScaleTheWindow)
{
    // No zoom is left behind for the tests after this one, whatever stops it.
    struct Forget
    {
        Forget() { WindowZoom::settingsFile().deleteFile(); }
        ~Forget() { WindowZoom::settingsFile().deleteFile(); }
    } forget;
    const auto instance = dryInstance();
    ASSERT_NE (instance, nullptr);

    // The title's text at a scale, as the plug-in's own code draws the window off-screen,
    // and as the screen shows it. Its rows above the scope's top, which moves.
    const juce::Rectangle<int> titleText (398, 0, 200, 40);
    const auto drawn = [&] (float scale)
    {
        GloamAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        const auto picture = editor->createComponentSnapshot (titleText, true, scale);
        processor.editorBeingDeleted (editor.get());
        return picture;
    };
    const auto shownAt = [&] (float scale) { return captureScreen ((titleText.toFloat() * scale).toNearestInt()); };

    const auto differing = [] (const juce::Image& a, const juce::Image& b)
    {
        if (a.isNull() || a.getBounds() != b.getBounds())
            return std::numeric_limits<int>::max();

        int count = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                count += std::abs (a.getPixelAt (x, y).getBrightness() - b.getPixelAt (x, y).getBrightness()) > 0.2f ? 1 : 0;

        return count;
    };

    const auto reference = drawn (2.0f);

    {
        ShownEditor shown (*instance);
        auto* window = shown.get();
        ASSERT_NE (window, nullptr);
        ASSERT_EQ (window->getBounds(), juce::Rectangle<int> (0, 0, 1000, 625));
        const auto atOneHundred = shownAt (1.0f);
        ASSERT_LE (differing (atOneHundred, drawn (1.0f)), 10) << "the screen shows what the plug-in draws";

        // The host's editor window passes its scale on to the plug-in as VST3's content scale.
        window->setScaleFactor (2.0f);
        EXPECT_TRUE (TestHelpers::runMessagesUntil ([&] { return window->getWidth() == 2000 && window->getHeight() == 1250; }))
            << window->getBounds().toString();

        // Drawn at twice the size: the screen's title matches the plug-in's own drawing at
        // that scale (measured: no pixel differs), where the 100 % picture stretched does not
        // (1292 differ).
        juce::Image atTwoHundred;
        TestHelpers::runMessagesUntil ([&] { atTwoHundred = shownAt (2.0f); return differing (atTwoHundred, reference) <= 10; });
        EXPECT_LE (differing (atTwoHundred, reference), 10);
        EXPECT_GT (differing (atOneHundred.rescaled (400, 80, juce::Graphics::highResamplingQuality), reference), 50);

        // The limits double: 1600 to 2000 wide, 1250 high.
        for (const auto& [asked, given] : { std::pair { juce::Point<int> (1000, 600), juce::Point<int> (1600, 1250) },
                                            std::pair { juce::Point<int> (2600, 1500), juce::Point<int> (2000, 1250) },
                                            std::pair { juce::Point<int> (1800, 1250), juce::Point<int> (1800, 1250) } })
        {
            window->setSize (asked.x, asked.y);
            EXPECT_TRUE (TestHelpers::runMessagesUntil ([&, given = given] { return window->getWidth() == given.x && window->getHeight() == given.y; }))
                << "asked for " << asked.toString() << ", got " << window->getBounds().toString();
        }

        // Scales no screen has: the plug-in stays at a size it can have, and back at 1 it is as it was.
        for (const auto odd : { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0e6f })
        {
            window->setScaleFactor (odd);
            runMessagesFor (100);
            EXPECT_GE (window->getWidth(), 800) << odd;
            EXPECT_LE (window->getWidth(), 4000) << odd;
        }

        window->setScaleFactor (1.0f);
        window->setSize (1000, 625);
        EXPECT_TRUE (TestHelpers::runMessagesUntil ([&] { return window->getWidth() == 1000 && window->getHeight() == 625; }))
            << window->getBounds().toString();
    }

    // The remembered zoom, read by the plug-in as it opens its window.
    ASSERT_TRUE (WindowZoom::remember (150));

    {
        ShownEditor shown (*instance, { 1500, 938 });
        auto* window = shown.get();
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (0, 0, 1500, 938));

        window->setScaleFactor (2.0f);
        EXPECT_TRUE (TestHelpers::runMessagesUntil ([&] { return window->getWidth() == 3000 && window->getHeight() == 1876; }))
            << window->getBounds().toString();
        window->setSize (1000, 1000);
        EXPECT_TRUE (TestHelpers::runMessagesUntil ([&] { return window->getWidth() == 2400 && window->getHeight() == 1876; }))
            << "800 at 150 %, twice: " << window->getBounds().toString();
    }
}

namespace
{
    /** Everything the host hears of every parameter, in order. */
    struct EveryParameterRecord : juce::AudioProcessorListener
    {
        struct Event
        {
            char kind;  // 'b'egin, 'v'alue, 'e'nd
            int index;
        };

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { add ({ 'v', index }); }
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { add ({ 'b', index }); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { add ({ 'e', index }); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        std::vector<Event> take()
        {
            const juce::ScopedLock lock (eventsLock);
            return std::exchange (events, {});
        }

    private:
        void add (Event event)
        {
            const juce::ScopedLock lock (eventsLock);
            events.push_back (event);
        }

        juce::CriticalSection eventsLock;
        std::vector<Event> events;
    };

    /** The preset named by a hosted instance's state, as "FROM:BANK/NAME". */
    juce::String presetInProject (juce::AudioPluginInstance& instance)
    {
        const auto bytes = HostedPlugin::componentState (instance);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());

        if (xml == nullptr)
            return "(no state)";

        const auto bank = xml->getStringAttribute ("presetBank");
        return xml->getStringAttribute ("presetFrom") + ":" + (bank.isEmpty() ? juce::String() : bank + "/")
               + xml->getStringAttribute ("preset") + (xml->hasAttribute ("presetEdited") ? " (edited)" : "");
    }

    // In editor coordinates: the arrows right of the preset box, and the box itself.
    const juce::Point<int> previousPresetButton { 202, 25 };
    const juce::Point<int> nextPresetButton { 224, 25 };
    const juce::Point<int> presetBoxMiddle { 100, 25 };
}

// The arrows beside the box and the wheel over it step through the factory presets and
// then the user's (one in a bank, in a presets folder of the test's own), wrapping; each
// step is one edit for the host, every parameter that moves inside its gesture; and
// the preset's name goes with the project into another instance.
TEST (HostedEditor, PresetArrowsAndTheWheelStepThroughPresetsEachAsOneEditForTheHost)
{
    ScreenPointer pointer;
    ASSERT_TRUE (pointer.isAvailable()) << "needs an X display with the XTest extension (run under xvfb-run)";

    const auto dataHome = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("gloam2-hosted-presets-" + juce::Uuid().toString());
    const auto* dataHomeBefore = std::getenv ("XDG_DATA_HOME");
    const juce::String previousDataHome (dataHomeBefore != nullptr ? dataHomeBefore : "");
    setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);

    {
        GloamAudioProcessor own;
        own.setCurrentProgram (3);
        own.parameters.getParameter ("Cutoff")->setValueNotifyingHost (own.parameters.getParameter ("Cutoff")->convertTo0to1 (1500.0f));
        PresetData mine;
        mine.name = "Last";
        mine.state = own.currentSoundForPreset();
        mine.oscillators = OscillatorKind::plain;
        ASSERT_TRUE (PresetLibrary().save ("Mine", mine, PresetLibrary::IfExists::refuse).ok());
    }

    const auto instance = dryInstance();
    ASSERT_NE (instance, nullptr);
    EveryParameterRecord host;
    instance->addListener (&host);
    juce::MemoryBlock project;

    {
        ShownEditor shown (*instance);
        ASSERT_NE (shown.get(), nullptr);
        host.take();

        struct Move
        {
            const char* what;
            std::function<void()> act;
            const char* preset;
            float cutoffHz;
        };

        const auto click = [&] (juce::Point<int> where) { return [&, where] { clickAt (pointer, shown.onScreen (where.x, where.y)); }; };
        const auto wheel = [&] (bool up)
        {
            return [&, up]
            {
                const auto box = shown.onScreen (presetBoxMiddle.x, presetBoxMiddle.y);
                pointer.moveTo (box.x, box.y);
                runMessagesFor (30);
                pointer.turnWheel (up);
                runMessagesFor (100);
            };
        };

        const std::vector<Move> moves {
            { "previous, from no preset: the last", click (previousPresetButton), "user:Mine/Last", 1500.0f },
            { "next, wrapping to the first", click (nextPresetButton), "factory:cold winter pad", 20000.0f },
            { "the wheel down: the next", wheel (false), "factory:soft melancholy pad", 333.0f },
            { "the wheel up: the previous", wheel (true), "factory:cold winter pad", 20000.0f },
        };

        for (const auto& move : moves)
        {
            SCOPED_TRACE (move.what);
            move.act();
            EXPECT_TRUE (TestHelpers::runMessagesUntil ([&] { return presetInProject (*instance) == move.preset; }, 3000))
                << presetInProject (*instance);
            EXPECT_NEAR (HostedPlugin::getPlain (*instance, "Cutoff"), move.cutoffHz, 0.5f);

            // The host hands the values back in its next block: the same values, so the
            // preset is not marked edited.
            HostedPlugin::render (*instance, {}, 1024);
            runMessagesFor (100);
            EXPECT_EQ (presetInProject (*instance), move.preset);

            const auto events = host.take();
            std::vector<int> begun, valued, ended;
            int lastBegin = -1, firstValue = -1, lastValue = -1, firstEnd = -1;

            for (int i = 0; i < (int) events.size(); ++i)
            {
                const auto [kind, index] = events[(size_t) i];
                (kind == 'b' ? begun : kind == 'v' ? valued : ended).push_back (index);

                if (kind == 'b') lastBegin = i;
                if (kind == 'v') { lastValue = i; firstValue = firstValue < 0 ? i : firstValue; }
                if (kind == 'e' && firstEnd < 0) firstEnd = i;
            }

            EXPECT_GE (valued.size(), 3u) << "the host heard the new values";
            EXPECT_EQ (begun.size(), ended.size());
            EXPECT_LT (lastBegin, firstValue) << "every gesture begins before the first value";
            EXPECT_LT (lastValue, firstEnd) << "and ends after the last";

            for (const auto index : valued)
                EXPECT_EQ (std::count (begun.begin(), begun.end(), index), 1) << "parameter " << index;
        }

        project = HostedPlugin::componentState (*instance);
    }

    instance->removeListener (&host);

    // The project reopened in another instance names the same preset, with the same values.
    const auto reopened = dryInstance();
    ASSERT_NE (reopened, nullptr);
    HostedPlugin::setComponentState (*reopened, project);
    HostedPlugin::render (*reopened, {}, 512);
    EXPECT_EQ (presetInProject (*reopened), "factory:cold winter pad");
    EXPECT_NEAR (HostedPlugin::getPlain (*reopened, "Unison"), 32.0f, 0.01f);

    setenv ("XDG_DATA_HOME", previousDataHome.toRawUTF8(), 1);
    dataHome.deleteRecursively();
}
