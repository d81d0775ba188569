// How the editor follows values that change on other threads, and how its dials hand the
// user's moves to the host. The editor is never called from the audio thread: its dials
// and pictures read the values on the message thread at each tick of one clock.

#include "HostRecord.h"
#include "EditorTestSupport.h"
#include "TestHelpers.h"
#include "editor/ADSREditor.h"
#include "editor/DelayDisplay.h"
#include "editor/LabelledDial.h"
#include "editor/OscDisplay.h"
#include "editor/PollingSliderAttachment.h"
#include "editor/ValueFollower.h"
#include "processor/GloamAudioProcessor.h"
#include "processor/Parameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace
{
    using namespace EditorTestSupport;

    /** Counts the ticks of the editor's clock. */
    struct TickCounter : ValueFollower
    {
        void followValues() override { ++ticks; }

        /** Runs messages until the clock has ticked twice more: every follower has then
            been visited at least once after the call, whatever the order of visits. */
        bool waitForFullTick()
        {
            const auto target = ticks + 2;
            return TestHelpers::runMessagesUntil ([&] { return ticks >= target; });
        }

        int ticks = 0;
    };

    /** Sets parameters as host automation does: on a thread of its own (the audio thread). */
    void automateOnAnotherThread (const std::vector<std::pair<juce::RangedAudioParameter*, float>>& changes)
    {
        std::thread audio ([&changes]
        {
            for (const auto& [parameter, normalised] : changes)
                parameter->setValueNotifyingHost (normalised);
        });
        audio.join();
    }

    /** Stands in for a component's cached image, counting the repaints asked of it. */
    struct RepaintRecorder : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++repaints; return true; }
        bool invalidate (const juce::Rectangle<int>&) override { ++repaints; return true; }
        void releaseResources() override {}

        int repaints = 0;
    };

    RepaintRecorder& recordRepaints (juce::Component& component)
    {
        auto* recorder = new RepaintRecorder();
        component.setCachedComponentImage (recorder); // the component owns it
        return *recorder;
    }
}

//==============================================================================
TEST (EditorConcurrency, DialsFollowAutomationFromTheAudioThreadWithinATick)
{
    GloamAudioProcessor processor;
    EditorPtr editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    TickCounter clock;
    juce::Random random (15);

    const auto dials = findAll<LabelledDial> (*editor);
    ASSERT_EQ (dials.size(), 24u);

    for (int round = 0; round < 3; ++round)
    {
        std::vector<std::pair<juce::RangedAudioParameter*, float>> changes;

        for (auto* dial : dials)
            changes.emplace_back (processor.parameters.getParameter (dial->getComponentID()), random.nextFloat());

        automateOnAnotherThread (changes);
        ASSERT_TRUE (clock.waitForFullTick());

        for (auto* dial : dials)
        {
            auto* parameter = processor.parameters.getParameter (dial->getComponentID());
            const auto expected = parameter->convertFrom0to1 (parameter->getValue());
            EXPECT_NEAR (dial->getSlider().getValue(), expected, 1e-4 * std::max (1.0f, std::abs (expected)))
                << dial->getComponentID() << " in round " << round;
        }
    }
}

// Each picture redraws within a tick when a value it shows changed on the audio thread,
// and not otherwise: a window at rest repaints nothing.
TEST (EditorConcurrency, PicturesRepaintWhenTheirOwnValuesChange)
{
    GloamAudioProcessor processor;
    EditorPtr editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    TickCounter clock;

    std::map<juce::String, juce::Component*> pictures;

    for (auto* viewer : findAll<ADSREditor::Viewer> (*editor))
        pictures[viewer->getParentComponent() == nullptr ? "?" : dynamic_cast<ADSREditor*> (viewer->getParentComponent())->getText()] = viewer;

    pictures["Oscillator"] = findAll<OscDisplay> (*editor).at (0);
    pictures["Delay"] = findAll<DelayDisplay> (*editor).at (0);
    ASSERT_EQ (pictures.size(), 4u);
    ASSERT_EQ (pictures.count ("Amp Env") + pictures.count ("Filter Env"), 2u);

    std::map<juce::String, RepaintRecorder*> recorders;

    for (const auto& [name, component] : pictures)
        recorders[name] = &recordRepaints (*component);

    const auto repaintCounts = [&]
    {
        std::map<juce::String, int> counts;

        for (const auto& [name, recorder] : recorders)
            counts[name] = recorder->repaints;

        return counts;
    };

    struct Row
    {
        const char* parameterID;
        const char* picture; // nullptr: no picture shows it
    };

    for (const auto& row : { Row { "Amplitude.Attack", "Amp Env" }, Row { "Amplitude.Sustain", "Amp Env" },
                             Row { "Filter.Decay", "Filter Env" }, Row { "Filter.Release", "Filter Env" },
                             Row { "Shape", "Oscillator" }, Row { "Unison", "Oscillator" }, Row { "Spread", "Oscillator" },
                             Row { "DelayTime", "Delay" }, Row { "DelayFeedback", "Delay" }, Row { "DelayMix", "Delay" },
                             Row { "Cutoff", nullptr }, Row { "Master", nullptr } })
    {
        SCOPED_TRACE (row.parameterID);
        ASSERT_TRUE (clock.waitForFullTick());
        const auto before = repaintCounts();

        auto* parameter = processor.parameters.getParameter (row.parameterID);
        automateOnAnotherThread ({ { parameter, parameter->getValue() < 0.5f ? 0.9f : 0.1f } });
        ASSERT_TRUE (clock.waitForFullTick());
        ASSERT_TRUE (clock.waitForFullTick());
        const auto after = repaintCounts();

        for (const auto& [name, count] : after)
        {
            const auto expected = row.picture != nullptr && name == row.picture ? 1 : 0;
            EXPECT_EQ (count - before.at (name), expected) << name;
        }
    }
}

//==============================================================================
// Something that is not a parameter, changed on another thread, followed as the editor's
// own elements follow theirs.
TEST (ValueFollowerConcurrency, AnAtomicChangedElsewhereIsSeenOnceWithinATick)
{
    std::atomic<float> value { 1.0f };
    std::vector<float> seen;
    FollowedValues follower ({ [&value] { return value.load(); } }, [&] { seen.push_back (value.load()); });
    TickCounter clock;

    ASSERT_TRUE (clock.waitForFullTick());
    EXPECT_TRUE (seen.empty()) << "nothing changed since the first look";

    std::thread ([&value] { value = 2.0f; }).join();
    ASSERT_TRUE (clock.waitForFullTick());
    ASSERT_TRUE (clock.waitForFullTick());
    EXPECT_EQ (seen, std::vector<float> { 2.0f }) << "one reaction per change";

    std::thread ([&value] { value = std::numeric_limits<float>::quiet_NaN(); }).join();
    ASSERT_TRUE (clock.waitForFullTick());
    ASSERT_TRUE (clock.waitForFullTick());
    EXPECT_EQ (seen.size(), 2u) << "a NaN counts as one change, not one per tick";
}

TEST (ValueFollower, AFollowerRemovedByAnothersReactionIsNotVisited)
{
    std::atomic<float> trigger { 0.0f };
    int visitsOfTheOther = 0;

    struct Counting : ValueFollower
    {
        explicit Counting (int& c) : count (c) {}
        void followValues() override { ++count; }
        int& count;
    };

    auto other = std::make_unique<Counting> (visitsOfTheOther);
    FollowedValues remover ({ [&trigger] { return trigger.load(); } }, [&] { other.reset(); });
    auto another = std::make_unique<Counting> (visitsOfTheOther);

    trigger = 1.0f;
    ValueFollower::followAllNow(); // the remover deletes one of the counters mid-walk
    ValueFollower::followAllNow();

    EXPECT_EQ (other, nullptr);
    EXPECT_GE (visitsOfTheOther, 2) << "the remaining counter is still visited";
}

//==============================================================================
// What a host hears of a user's moves of a dial: gesture begins and ends around the
// values, exactly as with the framework's own slider attachment.
namespace
{
    juce::MouseEvent mouseAt (juce::Slider& slider, juce::Point<float> position, juce::Point<float> downAt,
                              juce::ModifierKeys mods, int clicks = 1, bool dragged = false)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, &slider, &slider, now, downAt, now, clicks, dragged);
    }

    enum class Move
    {
        drag,
        typeValue,
        doubleClick,
        wheel
    };

    const char* nameOf (Move move)
    {
        switch (move)
        {
            case Move::drag:        return "drag";
            case Move::typeValue:   return "typed value";
            case Move::doubleClick: return "double click";
            case Move::wheel:       return "mouse wheel";
        }

        return "?";
    }

    void perform (Move move, juce::Slider& slider)
    {
        const auto centre = slider.getLocalBounds().getCentre().toFloat();
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

        switch (move)
        {
            case Move::drag:
                slider.mouseDown (mouseAt (slider, centre, centre, left));

                for (int step = 1; step <= 4; ++step)
                    slider.mouseDrag (mouseAt (slider, centre.translated (0.0f, -10.0f * (float) step), centre, left, 1, true));

                slider.mouseUp (mouseAt (slider, centre.translated (0.0f, -40.0f), centre, {}, 1, true));
                break;

            case Move::typeValue:
                for (auto* child : slider.getChildren())
                    if (auto* box = dynamic_cast<juce::Label*> (child))
                        box->setText ("1234", juce::sendNotificationSync);
                break;

            case Move::doubleClick:
                slider.mouseDoubleClick (mouseAt (slider, centre, centre, {}, 2));
                break;

            case Move::wheel:
            {
                juce::MouseWheelDetails wheel {};
                wheel.deltaY = 0.5f;
                slider.mouseWheelMove (mouseAt (slider, centre, centre, {}), wheel);
                break;
            }
        }
    }

    /** A slider set up as a dial's, at a dial's size. */
    void setUpLikeADial (juce::Slider& slider)
    {
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 20);
        slider.setBounds (0, 0, 120, 60);
    }

    /** What the host records when the user makes the move on a slider bound to "Cutoff"
        by the given kind of attachment. */
    template <typename Attachment>
    std::vector<juce::String> hostRecordOf (Move move, float& finalValue)
    {
        GloamAudioProcessor processor;
        auto* parameter = processor.parameters.getParameter (ParameterIDs::cutoff);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (5000.0f)); // away from the default

        HostRecord host (parameter->getParameterIndex());
        processor.addListener (&host);

        {
            juce::Slider slider;
            setUpLikeADial (slider);
            Attachment attachment (*parameter, slider);
            perform (move, slider);
        }

        processor.removeListener (&host);
        finalValue = parameter->getValue();
        return host.events();
    }
}

TEST (DialGestures, HostSeesTheSameGesturesAndValuesAsWithTheFrameworksAttachment)
{
    for (const auto move : { Move::drag, Move::typeValue, Move::doubleClick, Move::wheel })
    {
        SCOPED_TRACE (nameOf (move));
        float frameworkValue = 0.0f, ownValue = 0.0f;
        const auto framework = hostRecordOf<juce::SliderParameterAttachment> (move, frameworkValue);
        const auto own = hostRecordOf<PollingSliderAttachment> (move, ownValue);

        // The move really reaches the host, inside one gesture.
        ASSERT_GE (own.size(), 3u);
        EXPECT_EQ (own.front(), "begin");
        EXPECT_EQ (own.back(), "end");

        EXPECT_EQ (own, framework);
        EXPECT_FLOAT_EQ (ownValue, frameworkValue);
    }
}

TEST (DialGestures, ADragOnAnEditorsDialIsOneGestureForTheHost)
{
    GloamAudioProcessor processor;
    EditorPtr editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    LabelledDial* master = nullptr;

    for (auto* dial : findAll<LabelledDial> (*editor))
        if (dial->getComponentID() == ParameterIDs::master)
            master = dial;

    ASSERT_NE (master, nullptr);
    auto* parameter = processor.parameters.getParameter (ParameterIDs::master);
    HostRecord host (parameter->getParameterIndex());
    processor.addListener (&host);

    perform (Move::drag, master->getSlider());
    processor.removeListener (&host);
    const auto events = host.events();

    ASSERT_GE (events.size(), 3u);
    EXPECT_EQ (events.front(), "begin");
    EXPECT_EQ (events.back(), "end");
    EXPECT_GT (parameter->getValue(), parameter->getDefaultValue()) << "dragging up raised the level";
    EXPECT_NEAR (master->getSlider().getValue(), parameter->convertFrom0to1 (parameter->getValue()), 1e-4);
}
