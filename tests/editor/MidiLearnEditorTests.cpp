// MIDI learn in the editor: every dial's menu and tooltip, learning from what the audio
// thread sees, a controller learnt by a second dial, learning cut short by Escape, the
// dial's own menu or a closed window, and the window menu's list of bindings.

#include "EditorFixture.h"
#include "HostRecord.h"
#include "ScratchConfigHome.h"
#include "editor/GloamAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

namespace
{
    using namespace EditorTestSupport;
    using Bindings = MidiControllerBindings;
    using Item = std::tuple<int, juce::String, bool>; // ID (0 for a heading), text, enabled

    std::vector<Item> itemsOf (const juce::PopupMenu& menu)
    {
        std::vector<Item> items;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            if (! item.isSeparator)
                items.emplace_back (item.isSectionHeader ? 0 : item.itemID, item.text, item.isEnabled);
        }

        return items;
    }

    class MidiLearnEditor : public EditorTest
    {
    protected:
        void SetUp() override
        {
            processor.setPlayConfigDetails (0, 2, 48000.0, 256);
            processor.prepareToPlay (48000.0, 256);
            EditorTest::SetUp();
        }

        GloamAudioProcessorEditor& gloam() { return dynamic_cast<GloamAudioProcessorEditor&> (window()); }
        MidiLearnControls& learn() { return gloam().getMidiLearn(); }
        int indexOf (const juce::String& id) { return processor.midiBindings.parameterIndexOf (id); }

        /** One block as the host's audio thread plays it, then one tick of the editor's clock. */
        void play (std::initializer_list<juce::MidiMessage> messages)
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            int position = 0;

            for (const auto& message : messages)
                midi.addEvent (message, position++);

            processor.processBlock (buffer, midi);
            ValueFollower::followAllNow();
        }

        std::vector<Item> dialMenu (const juce::String& id) { return itemsOf (learn().createDialMenu (*dial (id))); }

        static juce::MidiMessage cc (int number, int value) { return juce::MidiMessage::controllerEvent (1, number, value); }
    };
}

// Each of the 24 dials offers learning, and forgetting once it is bound; its tooltip
// names its binding and follows the bindings whoever changes them (a host's restore).
TEST_F (MidiLearnEditor, EveryDialOffersLearnAndForgetAndItsTooltipNamesItsBinding)
{
    const auto dials = findAll<LabelledDial> (window());
    ASSERT_EQ (dials.size(), 24u);

    for (auto* d : dials)
    {
        SCOPED_TRACE (d->getComponentID());
        EXPECT_TRUE (d->onContextMenu != nullptr);
        EXPECT_EQ (d->getTooltip(), "");
        EXPECT_EQ (itemsOf (learn().createDialMenu (*d)),
                   (std::vector<Item> { { 0, "MIDI: no controller", true },
                                        { MidiLearnControls::learnItem, "Learn MIDI controller", true },
                                        { MidiLearnControls::forgetItem, "Forget MIDI controller", false } }));
    }

    processor.midiBindings.bind (74, indexOf ("Cutoff"));
    processor.midiBindings.bind (Bindings::channelPressure, indexOf ("Amplitude.Sustain"));
    ValueFollower::followAllNow();

    EXPECT_EQ (dial ("Cutoff")->getTooltip(), "MIDI: CC 74");
    EXPECT_EQ (dial ("Cutoff")->getLabel().getTooltip(), "MIDI: CC 74") << "the caption shows it too";
    EXPECT_EQ (dial ("Amplitude.Sustain")->getTooltip(), "MIDI: channel pressure");
    EXPECT_EQ (dial ("Resonance")->getTooltip(), "");
    EXPECT_EQ (dialMenu ("Cutoff"), (std::vector<Item> { { 0, "MIDI: CC 74", true },
                                                         { MidiLearnControls::learnItem, "Learn MIDI controller", true },
                                                         { MidiLearnControls::forgetItem, "Forget MIDI controller", true } }));

    learn().dialMenuItemChosen (*dial ("Cutoff"), MidiLearnControls::forgetItem);
    EXPECT_EQ (processor.midiBindings.sourceFor (indexOf ("Cutoff")), Bindings::none);
    EXPECT_EQ (dial ("Cutoff")->getTooltip(), "");

    // A state the host restores brings its own bindings; the tooltips follow within a tick.
    GloamAudioProcessor other;
    other.midiBindings.bind (1, indexOf ("PhaserMix"));
    juce::MemoryBlock state;
    other.getStateInformation (state);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (TestHelpers::runMessagesUntil ([&] { return dial ("PhaserMix")->getTooltip() == "MIDI: CC 1"; }, 2000));
    EXPECT_EQ (dial ("Amplitude.Sustain")->getTooltip(), "");
}

// "Learn MIDI controller" marks the dial; the first controller the audio thread sees
// after it (not the pitch wheel, not a pedal) is bound at the next tick and moves the
// parameter from then on.
TEST_F (MidiLearnEditor, LearningBindsTheNextControllerMoved)
{
    auto* cutoff = dial ("Cutoff");
    learn().dialMenuItemChosen (*cutoff, MidiLearnControls::learnItem);
    EXPECT_TRUE (cutoff->isMarked());
    EXPECT_TRUE (processor.midiBindings.isLearning());
    EXPECT_TRUE (cutoff->getTooltip().startsWith ("Learning: move a MIDI controller")) << cutoff->getTooltip();
    EXPECT_EQ (std::get<1> (dialMenu ("Cutoff")[1]), "Cancel learning");

    play ({ juce::MidiMessage::pitchWheel (1, 9000), cc (64, 127), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) });
    EXPECT_TRUE (cutoff->isMarked()) << "nothing bindable came";

    play ({ cc (71, 5), cc (72, 5) });
    EXPECT_FALSE (cutoff->isMarked());
    EXPECT_FALSE (processor.midiBindings.isLearning());
    EXPECT_EQ (processor.midiBindings.sourceFor (indexOf ("Cutoff")), 71);
    EXPECT_EQ (processor.midiBindings.parameterFor (72), Bindings::none);
    EXPECT_EQ (cutoff->getTooltip(), "MIDI: CC 71");

    play ({ cc (71, 0) });
    EXPECT_FLOAT_EQ (parameterValue ("Cutoff"), 50.0f);
}

// A learn stops, binding nothing, on Escape, on "Cancel learning", when another dial
// starts learning, and when the window closes.
TEST_F (MidiLearnEditor, EscapeTheMenuAnotherDialOrClosingTheWindowStopsALearn)
{
    struct Case
    {
        const char* what;
        std::function<void()> stop;
    };

    const Case cases[] {
        { "Escape", [this] { EXPECT_TRUE (dial ("Space")->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))); } },
        { "Cancel learning", [this] { learn().dialMenuItemChosen (*dial ("Space"), MidiLearnControls::cancelLearningItem); } },
        { "another dial", [this] { learn().startLearning (*dial ("Dirt")); } },
        { "the window closed", [this] { editor.reset(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (editor == nullptr)
            editor = openEditor (processor);

        learn().startLearning (*dial ("Space"));
        ASSERT_TRUE (dial ("Space")->isMarked());
        c.stop();

        if (editor != nullptr)
        {
            EXPECT_FALSE (dial ("Space")->isMarked());
            EXPECT_EQ (dial ("Space")->getTooltip(), "");
            learn().cancelLearning();
        }

        EXPECT_FALSE (processor.midiBindings.isLearning());
        play ({ cc (20, 64) });

        if (editor == nullptr)
            editor = openEditor (processor);

        ValueFollower::followAllNow();
        EXPECT_TRUE (processor.midiBindings.all().empty());
        EXPECT_FALSE (dial ("Space")->isMarked());
    }

    // A key other than Escape is the dial's as before.
    EXPECT_FALSE (dial ("Space")->keyPressed (juce::KeyPress ('a')));
}

// A right click, and a click on the marked dial, never turn the knob or start a gesture
// for the host.
TEST_F (MidiLearnEditor, RightClicksAndClicksOnAMarkedDialLeaveTheKnobAlone)
{
    auto& knob = dial ("Cutoff")->getSlider();
    HostRecord host (indexOf ("Cutoff"));
    processor.addListener (&host);

    const auto press = [&] (juce::ModifierKeys buttons)
    {
        const auto centre = knob.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent down (juce::Desktop::getInstance().getMainMouseSource(), centre, buttons, 0.0f, 0.0f, 0.0f,
                                     0.0f, 0.0f, &knob, &knob, now, centre, now, 1, false);
        const auto moved = down.withNewPosition (centre + juce::Point<float> (0.0f, 40.0f));
        knob.mouseDown (down);
        knob.mouseDrag (moved);
        knob.mouseUp (moved);
    };

    press (juce::ModifierKeys::rightButtonModifier);
    learn().startLearning (*dial ("Cutoff"));
    press (juce::ModifierKeys::leftButtonModifier);
    learn().cancelLearning();

    EXPECT_TRUE (host.events().empty()) << host.events().front();
    EXPECT_FLOAT_EQ (parameterValue ("Cutoff"), 20000.0f);

    // Unmarked, the same left drag turns it, as one gesture.
    press (juce::ModifierKeys::leftButtonModifier);
    EXPECT_LT (parameterValue ("Cutoff"), 20000.0f);
    ASSERT_FALSE (host.events().empty());
    EXPECT_EQ (host.events().front(), "begin");
    processor.removeListener (&host);
}

// The same controller learnt for a second dial moves over to it; the first dial's
// tooltip and menu say where it went until that dial is bound again.
TEST_F (MidiLearnEditor, ASecondDialThatLearnsAControllerTakesItAndTheFirstIsTold)
{
    learn().startLearning (*dial ("Cutoff"));
    play ({ cc (74, 1) });
    learn().startLearning (*dial ("Resonance"));
    play ({ cc (74, 1) });

    EXPECT_EQ (processor.midiBindings.sourceFor (indexOf ("Resonance")), 74);
    EXPECT_EQ (processor.midiBindings.sourceFor (indexOf ("Cutoff")), Bindings::none);
    EXPECT_EQ (dial ("Resonance")->getTooltip(), "MIDI: CC 74");
    EXPECT_EQ (dial ("Cutoff")->getTooltip(), "MIDI: none (its CC 74 now moves Resonance)");
    EXPECT_EQ (std::get<1> (dialMenu ("Cutoff")[0]), "MIDI: none (its CC 74 now moves Resonance)");

    learn().startLearning (*dial ("Cutoff"));
    play ({ cc (20, 1) });
    EXPECT_EQ (dial ("Cutoff")->getTooltip(), "MIDI: CC 20");
    EXPECT_EQ (std::get<1> (dialMenu ("Cutoff")[0]), "MIDI: CC 20");
}

// The window's menu keeps its oscillator items and adds "MIDI controllers": every binding
// (choosing one forgets it), "Forget all MIDI controllers" and "Save as my default
// bindings", which new instances start from.
TEST_F (MidiLearnEditor, WindowMenuListsTheBindingsForgetsThemAndSavesTheDefaults)
{
    const ScratchConfigHome home;
    const auto midiMenu = [&]
    {
        juce::PopupMenu menu;
        gloam().addMidiControllerMenu (menu);

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().subMenu != nullptr && it.getItem().text == "MIDI controllers")
                return itemsOf (*it.getItem().subMenu);

        ADD_FAILURE() << "no \"MIDI controllers\" submenu";
        return std::vector<Item>();
    };

    EXPECT_EQ (midiMenu(), (std::vector<Item> { { MidiLearnControls::firstForgetItem - 1, "None bound: right-click a dial to learn one", false },
                                                { MidiLearnControls::forgetAllItem, "Forget all MIDI controllers", false },
                                                { MidiLearnControls::saveDefaultsItem, "Save as my default bindings", true } }));

    processor.midiBindings.bind (74, indexOf ("Cutoff"));
    processor.midiBindings.bind (1, indexOf ("PhaserMix"));
    processor.midiBindings.bind (Bindings::channelPressure, indexOf ("Dirt"));
    EXPECT_EQ (midiMenu(), (std::vector<Item> { { 0, "Choose one to forget it", true },
                                                { MidiLearnControls::firstForgetItem + 1, "CC 1 moves PhaserMix", true },
                                                { MidiLearnControls::firstForgetItem + 74, "CC 74 moves Cutoff", true },
                                                { MidiLearnControls::firstForgetItem + 128, "channel pressure moves Dirt", true },
                                                { MidiLearnControls::forgetAllItem, "Forget all MIDI controllers", true },
                                                { MidiLearnControls::saveDefaultsItem, "Save as my default bindings", true } }));

    EXPECT_TRUE (gloam().midiControllerMenuItemChosen (MidiLearnControls::firstForgetItem + 1));
    EXPECT_EQ (processor.midiBindings.parameterFor (1), Bindings::none);
    EXPECT_EQ (dial ("PhaserMix")->getTooltip(), "");

    EXPECT_TRUE (gloam().midiControllerMenuItemChosen (MidiLearnControls::saveDefaultsItem));
    GloamAudioProcessor fresh;
    fresh.midiBindings.restoreUserDefaults();
    EXPECT_EQ (fresh.midiBindings.all(), processor.midiBindings.all());
    EXPECT_EQ (fresh.midiBindings.all().size(), 2u);

    EXPECT_TRUE (gloam().midiControllerMenuItemChosen (MidiLearnControls::forgetAllItem));
    EXPECT_TRUE (processor.midiBindings.all().empty());
    EXPECT_EQ (dial ("Cutoff")->getTooltip(), "");

    // The oscillator items are not the MIDI menu's.
    for (const auto item : { 0, GloamAudioProcessorEditor::plainOscillatorsItem, GloamAudioProcessorEditor::smoothOscillatorsItem })
        EXPECT_FALSE (gloam().midiControllerMenuItemChosen (item)) << item;
}
