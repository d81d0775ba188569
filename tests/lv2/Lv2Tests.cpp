// The built Gloam2.lv2 bundle as Linux LV2 hosts meet it: checked with Debian's LV2
// tools (lv2_validate, lv2ls, lv2info, sordi) and loaded through the framework's LV2
// hosting, which runs on lilv.
//
// The tests run with HOME pointing at an empty directory, so that a bundle installed
// in ~/.lv2 (same URI) cannot stand in for the one this build produced.

#include "Lv2Validation.h"
#include "ToolRun.h"

#include "processor/GloamAudioProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace
{
    using Lv2Checks::expectedParameters;
    using Lv2Checks::pluginUri;

    juce::File bundle() { return juce::File (GLOAM_LV2_BUNDLE); }

    /** LV2_PATH holding this build's bundle and the bundles that describe LV2 itself (its core and extensions). */
    juce::StringPairArray lv2Environment()
    {
        juce::StringPairArray environment;
        environment.set ("LV2_PATH", bundle().getParentDirectory().getFullPathName() + ":/usr/lib/lv2");
        return environment;
    }

    //==============================================================================
    TEST (Lv2Bundle, ValidatesWithOnlyTheFrameworksOwnErrors)
    {
        Lv2Checks::expectOnlyFrameworkValidationErrors (bundle());
    }

    TEST (Lv2Bundle, LilvFindsAStereoInstrumentInThisBundle)
    {
        const auto list = runTool ({ "lv2ls" }, lv2Environment());
        ASSERT_EQ (list.exitCode, 0) << list.output;
        EXPECT_TRUE (juce::StringArray::fromLines (list.output).contains (pluginUri)) << list.output;

        const auto info = runTool ({ "lv2info", pluginUri }, lv2Environment());
        ASSERT_EQ (info.exitCode, 0) << info.output;
        const auto& text = info.output;

        const auto field = [&] (const juce::String& name)
        {
            return text.fromFirstOccurrenceOf ("\n\t" + name + ":", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
        };

        EXPECT_EQ (field ("Name"), "Gloam2");
        EXPECT_EQ (field ("Class"), "Instrument Plugin");
        EXPECT_EQ (field ("Author"), "Brennow");
        EXPECT_EQ (field ("Binary"), "file://" + bundle().getChildFile ("libGloam2.so").getFullPathName());
        EXPECT_TRUE (text.contains ("http://lv2plug.in/ns/ext/urid#map"));

        // Ports: exactly two audio outputs, left and right, no audio input, and an atom
        // input that carries the MIDI.
        const auto ports = juce::StringArray::fromTokens (text.fromFirstOccurrenceOf ("\tPort 0:", true, false), "\n", "");
        int audioOutputs = 0, audioInputs = 0, atomInputs = 0;
        juce::StringArray designations;

        for (int i = 0; i < ports.size(); ++i)
        {
            if (! ports[i].trim().startsWith ("Port "))
                continue;

            const auto type = ports[i + 1].trim() + " " + ports[i + 2].trim();
            const auto isInput = type.contains ("#InputPort");

            if (type.contains ("#AudioPort"))
                ++(isInput ? audioInputs : audioOutputs);

            if (type.contains ("atom#AtomPort") && isInput)
                ++atomInputs;

            for (int j = i + 1; j < ports.size() && ! ports[j].trim().startsWith ("Port "); ++j)
                if (type.contains ("#AudioPort") && ports[j].trim().startsWith ("Designation:"))
                    designations.add (ports[j].fromFirstOccurrenceOf ("#", false, false).trim());
        }

        EXPECT_EQ (audioOutputs, 2);
        EXPECT_EQ (audioInputs, 0);
        EXPECT_EQ (atomInputs, 1);
        EXPECT_EQ (designations.joinIntoString (","), "left,right");
    }

    TEST (Lv2Bundle, DescribesEveryParameterWithItsRangeAndDefault)
    {
        const auto dsp = bundle().getChildFile ("dsp.ttl");
        const auto result = runTool ({ "sordi", dsp.getFullPathName(), "file://" + dsp.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;

        // N-Triples: one "<subject> <predicate> object ." per line.
        std::map<juce::String, std::map<juce::String, juce::String>> properties;
        juce::StringArray writable;

        for (const auto& line : juce::StringArray::fromLines (result.output))
        {
            const auto subject = line.fromFirstOccurrenceOf ("<", false, false).upToFirstOccurrenceOf (">", false, false);
            const auto rest = line.fromFirstOccurrenceOf ("> <", false, false);
            const auto predicate = rest.upToFirstOccurrenceOf (">", false, false);
            auto object = rest.fromFirstOccurrenceOf ("> ", false, false).upToLastOccurrenceOf (" .", false, false);

            if (object.startsWith ("\""))
                object = object.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
            else
                object = object.removeCharacters ("<>");

            if (subject == pluginUri && predicate == "http://lv2plug.in/ns/ext/patch#writable")
                writable.add (object);

            properties[subject][predicate] = object;
        }

        const auto parameters = expectedParameters();
        EXPECT_EQ (writable.size(), (int) parameters.size()) << writable.joinIntoString ("\n");

        const juce::String lv2 = "http://lv2plug.in/ns/lv2core#";

        for (const auto& parameter : parameters)
        {
            SCOPED_TRACE (parameter.symbol);
            const auto uri = pluginUri + ":" + parameter.symbol;
            ASSERT_TRUE (writable.contains (uri));
            auto& described = properties[uri];

            EXPECT_EQ (described["http://www.w3.org/2000/01/rdf-schema#label"], parameter.name);
            EXPECT_NEAR (described[lv2 + "minimum"].getDoubleValue(), parameter.minimum, 1.0e-4);
            EXPECT_NEAR (described[lv2 + "maximum"].getDoubleValue(), parameter.maximum, 1.0e-4);
            EXPECT_NEAR (described[lv2 + "default"].getDoubleValue(), parameter.defaultValue, 1.0e-4);
        }
    }

    //==============================================================================
    /** The bundle, loaded through the framework's LV2 hosting. */
    class HostedLv2 : public ::testing::Test
    {
    protected:
        static constexpr double sampleRate = 48000.0;
        static constexpr int blockSize = 256;

        std::unique_ptr<juce::AudioPluginInstance> load()
        {
            if (! searched)
                format.searchPathsForPlugins (juce::FileSearchPath (bundle().getParentDirectory().getFullPathName()),
                                              true, false);

            searched = true;
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, pluginUri);

            if (found.size() != 1)
            {
                ADD_FAILURE() << "found " << found.size() << " plug-ins with the URI " << pluginUri;
                return nullptr;
            }

            EXPECT_EQ (found[0]->name, "Gloam2");
            EXPECT_EQ (found[0]->manufacturerName, "Brennow");
            EXPECT_TRUE (found[0]->isInstrument);

            juce::String error;
            auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);

            if (instance == nullptr)
            {
                ADD_FAILURE() << "cannot instantiate: " << error;
                return nullptr;
            }

            instance->enableAllBuses();
            instance->prepareToPlay (sampleRate, blockSize);
            return instance;
        }

        static juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
        {
            for (auto* parameter : instance.getParameters())
                if (parameter->getName (64) == name)
                    return parameter;

            return nullptr;
        }

        /** Plays one note (A3, velocity 100) for half a second and renders on for a further
            quarter second. Parameter changes made before reach the plug-in in the first
            block, as the framework's LV2 hosting passes them only during processing. */
        static juce::AudioBuffer<float> playNote (juce::AudioPluginInstance& instance)
        {
            const auto numBlocks = (int) (0.75 * sampleRate) / blockSize;
            const auto noteOffBlock = (int) (0.5 * sampleRate) / blockSize;
            juce::AudioBuffer<float> output (2, numBlocks * blockSize);
            juce::AudioBuffer<float> block (juce::jmax (2, instance.getTotalNumOutputChannels()), blockSize);

            for (int b = 0; b < numBlocks; ++b)
            {
                juce::MidiBuffer midi;

                if (b == 1)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);

                if (b == noteOffBlock)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 57), 0);

                block.clear();
                instance.processBlock (block, midi);

                for (int channel = 0; channel < 2; ++channel)
                    output.copyFrom (channel, b * blockSize, block, channel, 0, blockSize);
            }

            return output;
        }

        juce::LV2PluginFormat format;
        bool searched = false;
    };

    TEST_F (HostedLv2, ExposesTheSameParametersAsTheProcessor)
    {
        auto instance = load();
        ASSERT_NE (instance, nullptr);

        EXPECT_EQ (instance->getTotalNumInputChannels(), 0);
        EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
        EXPECT_TRUE (instance->acceptsMidi());

        // The bundle's "enabled" port becomes the host's bypass parameter; every other
        // parameter must be one of the plug-in's, with its name and default. An LV2
        // parameter is a plain value between its minimum and maximum, so the host's
        // normalised value is linear in that range (the plug-in's skew stays inside it).
        const auto parameters = expectedParameters();
        std::multiset<juce::String> hosted, expected;
        auto* bypass = instance->getBypassParameter();
        ASSERT_NE (bypass, nullptr);

        for (const auto& parameter : parameters)
            expected.insert (parameter.name + " = " + juce::String (parameter.defaultValue, 3));

        for (auto* parameter : instance->getParameters())
        {
            if (parameter == bypass)
                continue;

            const auto name = parameter->getName (64);
            const auto match = std::find_if (parameters.begin(), parameters.end(),
                                             [&] (const auto& candidate) { return candidate.name == name; });

            if (match == parameters.end())
            {
                ADD_FAILURE() << "a parameter the plug-in does not have: " << name;
                continue;
            }

            const auto plainDefault = match->minimum + parameter->getDefaultValue() * (match->maximum - match->minimum);
            hosted.insert (name + " = " + juce::String (plainDefault, 3));
        }

        EXPECT_EQ (hosted.size(), 24u);
        EXPECT_EQ (hosted, expected);
    }

    TEST_F (HostedLv2, PlaysANoteAndFollowsItsParameters)
    {
        auto reference = load();
        auto quieter = load();
        ASSERT_NE (reference, nullptr);
        ASSERT_NE (quieter, nullptr);

        // With no unison spread the two instances play the same samples but for the
        // master gain, which then must follow its law, 10^(dB/10).
        for (auto* instance : { reference.get(), quieter.get() })
        {
            auto* spread = parameterNamed (*instance, "Unison Spread");
            ASSERT_NE (spread, nullptr);
            spread->setValueNotifyingHost (0.0f);
        }

        auto* master = parameterNamed (*quieter, "Master Gain");
        ASSERT_NE (master, nullptr);
        master->setValueNotifyingHost (juce::NormalisableRange<float> (-12.0f, 3.0f).convertTo0to1 (-6.0f));

        const auto loud = playNote (*reference);
        const auto soft = playNote (*quieter);

        EXPECT_EQ (nonFiniteCount (loud), 0);
        EXPECT_EQ (nonFiniteCount (soft), 0);

        const auto loudRms = rmsOf (loud);
        ASSERT_GT (loudRms, 1.0e-3) << "the note must be heard";
        EXPECT_NEAR (rmsOf (soft) / loudRms, std::pow (10.0, -0.6), 1.0e-4);

        // Silent before the note-on (block 0), and the note fades after its note-off.
        EXPECT_EQ (loud.getMagnitude (0, blockSize), 0.0f);
        EXPECT_GT (loud.getRMSLevel (0, (int) (0.25 * sampleRate), blockSize * 4), 1.0e-3);
    }
}
