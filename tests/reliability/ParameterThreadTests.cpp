// Parameters as hosts use them: text conversions both ways, automation from the audio
// thread and the message thread at once, and state restores while the editor is open
// and audio renders. Tests named "Concurrency" also run under ThreadSanitizer.

#include "ReliabilityHelpers.h"

#if defined(GLOAM_VST3_BUNDLE)
 #include "HostedPlugin.h"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

namespace
{
    using Reliability::pluginParameters;

    void expectLegalParametersOf (GloamAudioProcessor& processor)
    {
        juce::String bad;
        EXPECT_TRUE (Reliability::allParametersFiniteAndInRange (processor, bad)) << bad;
    }

    /** Values a host could show and read back: both ends, the default, and seeded
        random values on the parameter's grid. */
    std::vector<float> plainValuesToTry (const juce::RangedAudioParameter& parameter, juce::Random& random)
    {
        const auto& range = parameter.getNormalisableRange();
        std::vector<float> values { range.start, range.end, parameter.convertFrom0to1 (parameter.getDefaultValue()) };

        for (int i = 0; i < 60; ++i)
            values.push_back (range.snapToLegalValue (range.convertFrom0to1 (random.nextFloat())));

        return values;
    }

    /** value -> text -> value for every parameter of host (the processor itself or a
        hosted instance; both enumerate the plug-in's 24 first), with ranges taken from
        reference. Also feeds texts no host should send and expects a legal value back. */
    void expectTextRoundTrips (juce::AudioProcessor& host, GloamAudioProcessor& reference)
    {
        juce::Random random (99);
        const auto ranged = pluginParameters (reference);
        ASSERT_EQ (ranged.size(), 24u);
        ASSERT_GE (host.getParameters().size(), 24);

        for (size_t i = 0; i < ranged.size(); ++i)
        {
            auto* parameter = host.getParameters()[(int) i];
            const auto& range = ranged[i]->getNormalisableRange();
            SCOPED_TRACE (ranged[i]->paramID.toStdString());

            for (const auto plain : plainValuesToTry (*ranged[i], random))
            {
                const auto text = parameter->getText (range.convertTo0to1 (plain), 1024);
                const auto back = range.convertFrom0to1 (parameter->getValueForText (text));
                EXPECT_EQ (range.snapToLegalValue (back), range.snapToLegalValue (plain)) << "text \"" << text << "\"";
            }

            for (const auto* hostile : { "", " ", "nan", "-nan", "inf", "-inf", "1e40", "-1e40", "abc", "0x10", "--1", "1,5" })
            {
                const auto value = parameter->getValueForText (hostile);
                EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << "text \"" << hostile << "\" -> " << value;
            }
        }
    }

}

TEST (ParameterText, EveryParameterSurvivesValueToTextToValueInProcess)
{
    GloamAudioProcessor processor;
    expectTextRoundTrips (processor, processor);
}

#if defined(GLOAM_VST3_BUNDLE)
TEST (ParameterText, EveryParameterSurvivesValueToTextToValueThroughTheHost)
{
    const auto instance = HostedPlugin::load();
    ASSERT_NE (instance, nullptr);
    GloamAudioProcessor reference;
    expectTextRoundTrips (*instance, reference);
}
#endif

// A host may pass on whatever its automation lane or a text field yields; nothing of it
// may turn into a NaN inside the plug-in.
TEST (ParameterText, NonFiniteAutomationAndTextNeverReachTheOutput)
{
    const auto processor = Reliability::preparedProcessor (48000.0, 256);
    const float hostile[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 2.0f, -1.0f, 1.0e30f };

    for (const auto value : hostile)
    {
        SCOPED_TRACE (std::to_string (value));

        for (auto* parameter : pluginParameters (*processor))
        {
            parameter->setValueNotifyingHost (value);
            parameter->setValueNotifyingHost (parameter->getValueForText (juce::String (value)));
        }

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 0);
        EXPECT_TRUE (TestHelpers::allFiniteAndNormal (Reliability::renderInProcess (*processor, midi, 4096, 256)));
        expectLegalParametersOf (*processor);
    }
}

// All 24 parameters automated from the audio thread before every block while the
// message thread moves all 24 too (as dials and a host's GUI-thread automation do).
TEST (ParameterConcurrency, AutomationFromAudioAndMessageThreadsWhileRendering)
{
    const auto processor = Reliability::preparedProcessor (48000.0, 64);
    juce::Random random (2024);
    int messageThreadRounds = 0;

    {
        Reliability::AudioThread audio (*processor, 64, 1, 77);

        for (; messageThreadRounds < 300; ++messageThreadRounds)
        {
            Reliability::applyNormalised (*processor, Reliability::normalisedValues (Reliability::Setting::random, 24, random));
            Reliability::pumpMessages (4);

            if (messageThreadRounds % 50 == 0)
                audio.waitForBlocks (messageThreadRounds / 2);
        }

        audio.waitForBlocks (200);
        audio.stop();
        EXPECT_TRUE (audio.allOutputFinite());
    }

    expectLegalParametersOf (*processor);

    // The store still follows its parameters: a state saved now restores byte for byte.
    juce::MemoryBlock saved, again;
    processor->getStateInformation (saved);
    GloamAudioProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    fresh.getStateInformation (again);
    EXPECT_EQ (saved, again);
}

// The editor is open (dials attached, displays listening) while the message thread
// restores states and loads presets and the audio thread renders and automates.
TEST (ParameterConcurrency, StateRestoredWhileEditorOpenAndAudioRenders)
{
    const auto processor = Reliability::preparedProcessor (44100.0, 128);
    juce::Random random (555);

    std::vector<juce::MemoryBlock> states;

    for (int i = 0; i < 8; ++i)
    {
        GloamAudioProcessor source;
        Reliability::applyNormalised (source, Reliability::normalisedValues (Reliability::Setting::random, 24, random));
        states.emplace_back();
        source.getStateInformation (states.back());
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    {
        // Every attachment and display posts a message per change reported off the message
        // thread. The framework's message loop drains its queue until it finds it empty, so
        // in a slow (sanitizer) build frequent automation keeps one pump busy for minutes
        // on end; occasional automation still overlaps the restores.
        Reliability::AudioThread audio (*processor, 128, 64, 88);

        for (int round = 0; round < 80; ++round)
        {
            const auto& state = states[(size_t) (round % (int) states.size())];

            if (round % 3 == 2)
                processor->setCurrentProgram (1 + round % 8);
            else
                processor->setStateInformation (state.getData(), (int) state.getSize());

            juce::MemoryBlock current;
            processor->getStateInformation (current);
            EXPECT_GT (current.getSize(), 9u);

            Reliability::pumpMessages (16);

            if (round % 20 == 0)
                audio.waitForBlocks (round);
        }

        audio.stop();
        EXPECT_TRUE (audio.allOutputFinite());
    }

    processor->editorBeingDeleted (editor.get());
    editor.reset();
    expectLegalParametersOf (*processor);

    // With everything quiet again a restore is exact.
    processor->setStateInformation (states[3].getData(), (int) states[3].getSize());
    juce::MemoryBlock after;
    processor->getStateInformation (after);
    EXPECT_EQ (after, states[3]);
}
