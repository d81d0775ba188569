// The loaded preset as the processor keeps it: its name in the saved state (restored
// with a project, ignored by 2.0.0, absent until a preset is loaded), the mark of a
// sound edited since, and a load as the host and the audio thread see it: one edit,
// heard whole.

#include "processor/GloamAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
    std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& state)
    {
        return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    }

    juce::MemoryBlock stateOf (GloamAudioProcessor& processor)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    }

    std::vector<float> rawValuesOf (GloamAudioProcessor& processor)
    {
        std::vector<float> values;

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                values.push_back (processor.parameters.getRawParameterValue (ranged->paramID)->load());

        return values;
    }

    void moveCutoff (GloamAudioProcessor& processor, float plain)
    {
        auto* cutoff = processor.parameters.getParameter ("Cutoff");
        cutoff->setValueNotifyingHost (cutoff->convertTo0to1 (plain));
    }

    TEST (LoadedPreset, ItsNameRidesWithTheSavedStateAndRestoresWithIt)
    {
        GloamAudioProcessor processor;
        EXPECT_TRUE (processor.getLoadedPreset().isNone());
        EXPECT_FALSE (xmlOf (stateOf (processor))->hasAttribute ("preset")) << "none until a preset is loaded";

        // A program from the host's interface loads values only, as it always has.
        processor.setCurrentProgram (2);
        EXPECT_TRUE (processor.getLoadedPreset().isNone());

        struct Case
        {
            const char* what;
            std::function<void (GloamAudioProcessor&)> load;
            PresetIdentity expected;
            bool edited;
        };

        GloamAudioProcessor userSound;
        userSound.loadFactoryPreset (7);
        const auto userState = userSound.currentSoundForPreset();

        const std::vector<Case> cases {
            { "a factory preset", [] (auto& p) { p.loadFactoryPreset (5); },
              { PresetIdentity::Origin::factory, {}, "epic hypersaw" }, false },
            { "a factory preset, then a dial moved", [] (auto& p) { p.loadFactoryPreset (5); moveCutoff (p, 900.0f); },
              { PresetIdentity::Origin::factory, {}, "epic hypersaw" }, true },
            { "a user preset in a bank", [&] (auto& p) { p.loadPreset (*userState, OscillatorKind::smooth, { PresetIdentity::Origin::user, "Pads", "Warm & <wide>" }); },
              { PresetIdentity::Origin::user, "Pads", "Warm & <wide>" }, false },
            { "a user preset at the top, saved over", [&] (auto& p) { p.loadPreset (*userState, {}, { PresetIdentity::Origin::user, {}, "Top" });
                                                                      moveCutoff (p, 300.0f);
                                                                      p.setLoadedPreset ({ PresetIdentity::Origin::user, {}, "Saved" }); },
              { PresetIdentity::Origin::user, {}, "Saved" }, false },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            GloamAudioProcessor source;
            c.load (source);
            EXPECT_TRUE (source.getLoadedPreset() == c.expected);
            EXPECT_EQ (source.isLoadedPresetEdited(), c.edited);

            const auto state = stateOf (source);
            const auto xml = xmlOf (state);
            EXPECT_EQ (xml->getStringAttribute ("preset"), c.expected.name);
            EXPECT_EQ (xml->getStringAttribute ("presetFrom"), PresetIdentity::nameOf (c.expected.origin));
            EXPECT_EQ (xml->getStringAttribute ("presetBank"), c.expected.bank);
            EXPECT_EQ (xml->hasAttribute ("presetEdited"), c.edited);

            GloamAudioProcessor restored;
            restored.setStateInformation (state.getData(), (int) state.getSize());
            EXPECT_TRUE (restored.getLoadedPreset() == c.expected) << restored.getLoadedPreset().path();
            EXPECT_EQ (restored.isLoadedPresetEdited(), c.edited);
            EXPECT_EQ (rawValuesOf (restored), rawValuesOf (source));
            EXPECT_EQ (stateOf (restored), state) << "saved again, the same bytes";

            // Gloam2 2.0.0 restored a state by handing its element to the parameter store;
            // to that the preset's attributes are nothing, and the values are the same.
            GloamAudioProcessor asTwoZeroZero;
            asTwoZeroZero.parameters.replaceState (juce::ValueTree::fromXml (*xml));
            EXPECT_EQ (rawValuesOf (asTwoZeroZero), rawValuesOf (source));

            // A state without a preset (every state before 2.1.0) shows none.
            GloamAudioProcessor withoutPreset;
            withoutPreset.setCurrentProgram (1);
            const auto plain = stateOf (withoutPreset);
            restored.setStateInformation (plain.getData(), (int) plain.getSize());
            EXPECT_TRUE (restored.getLoadedPreset().isNone());
        }

        // Damaged, the name is dropped and the sound restores all the same.
        GloamAudioProcessor source;
        source.loadFactoryPreset (3);
        auto xml = xmlOf (stateOf (source));
        xml->setAttribute ("presetFrom", "elsewhere");
        juce::MemoryBlock damaged;
        juce::AudioProcessor::copyXmlToBinary (*xml, damaged);
        GloamAudioProcessor restored;
        restored.setStateInformation (damaged.getData(), (int) damaged.getSize());
        EXPECT_TRUE (restored.getLoadedPreset().isNone());
        EXPECT_EQ (rawValuesOf (restored), rawValuesOf (source));
    }

    /** Everything a host hears of every parameter, in order: "begin N", "value N", "end N". */
    struct WholeHostRecord : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events.push_back ({ 'v', index }); }
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.push_back ({ 'b', index }); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.push_back ({ 'e', index }); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        std::vector<std::pair<char, int>> events;
    };

    // The host records a preset load as one step: every parameter that moves is inside
    // its gesture, all gestures begun before the first value changes and ended after the
    // last. A host's own restore and program change carry no gestures (the host did them).
    TEST (LoadedPreset, ALoadIsOneEditForTheHost)
    {
        GloamAudioProcessor processor;
        WholeHostRecord host;
        processor.addListener (&host);

        // Loaded again, the same preset sends the values again (the framework's store
        // compares each with the value it last set, which a parameter's own rounding may
        // have moved), one edit all the same.
        for (const auto* when : { "from the defaults", "again" })
        {
            SCOPED_TRACE (when);
            host.events.clear();
            processor.loadFactoryPreset (5);
            const auto& events = host.events;
            ASSERT_FALSE (events.empty());

            std::vector<int> begun, valued, ended;

            for (const auto& [kind, index] : events)
                (kind == 'b' ? begun : kind == 'v' ? valued : ended).push_back (index);

            if (when == std::string ("from the defaults"))
                EXPECT_GE (valued.size(), 15u) << "preset 5 moves most parameters from their defaults";

            EXPECT_EQ (begun.size(), ended.size());

            const auto position = [&] (auto it) { return (int) std::distance (events.begin(), it); };
            const auto isA = [] (char kind) { return [kind] (const auto& e) { return e.first == kind; }; };
            const auto lastBegin = position (std::find_if (events.rbegin(), events.rend(), isA ('b')).base()) - 1;
            const auto firstValue = position (std::find_if (events.begin(), events.end(), isA ('v')));
            const auto lastValue = position (std::find_if (events.rbegin(), events.rend(), isA ('v')).base()) - 1;
            const auto firstEnd = position (std::find_if (events.begin(), events.end(), isA ('e')));
            EXPECT_LT (lastBegin, firstValue) << "every gesture begins before the first value";
            EXPECT_LT (lastValue, firstEnd) << "and ends after the last";

            for (const auto index : valued)
                EXPECT_EQ (std::count (begun.begin(), begun.end(), index), 1) << "parameter " << index;
        }

        host.events.clear();
        const auto state = stateOf (processor);
        processor.setCurrentProgram (1);
        processor.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_TRUE (std::none_of (host.events.begin(), host.events.end(), [] (const auto& e) { return e.first != 'v'; }));
        processor.removeListener (&host);
    }

    // The framework's wrappers hold the callback lock around each block; the audio
    // thread here does the same, and checks at each block that the values it would play
    // are one sound or the other whole, while the message thread switches between them
    // by preset, by program and by a host's restore.
    TEST (PresetLoadConcurrency, TheAudioThreadHearsOneWholeSoundOrTheOther)
    {
        GloamAudioProcessor processor;
        processor.prepareToPlay (44100.0, 64);

        GloamAudioProcessor reference;
        reference.loadFactoryPreset (1);
        const auto soundOne = rawValuesOf (reference);
        const auto stateOne = stateOf (reference);
        reference.loadFactoryPreset (5);
        const auto soundFive = rawValuesOf (reference);
        const auto stateFive = stateOf (reference);
        processor.loadFactoryPreset (1);

        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 }, mixed { 0 };

        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, 64);
            juce::MidiBuffer midi;

            while (! stop)
            {
                const juce::ScopedLock block (processor.getCallbackLock());
                const auto heard = rawValuesOf (processor);
                mixed += (heard == soundOne || heard == soundFive) ? 0 : 1;
                processor.processBlock (buffer, midi);
                ++blocks;
            }
        });

        for (int round = 0; round < 300; ++round)
        {
            switch (round % 3)
            {
                case 0:  processor.loadFactoryPreset (round % 2 == 0 ? 5 : 1); break;
                case 1:  processor.setCurrentProgram (round % 2 == 0 ? 5 : 1); break;
                default:
                {
                    const auto& state = round % 2 == 0 ? stateFive : stateOne;
                    processor.setStateInformation (state.getData(), (int) state.getSize());
                    break;
                }
            }

            std::this_thread::yield();
        }

        stop = true;
        audio.join();
        EXPECT_GT (blocks.load(), 10);
        EXPECT_EQ (mixed.load(), 0) << "blocks that would have played half of one sound and half of the other";
    }
}
