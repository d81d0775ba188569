// The built Gloam2.lv2 bundle as Linux LV2 hosts meet it: checked with Debian's LV2
// tools (lv2_validate, lv2ls, lv2info, sordi) and loaded through the framework's LV2
// hosting, which runs on lilv: the factory presets it lists, applied as hosts apply an
// LV2 preset.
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

    /** The names of the factory presets, as the editor's preset box shows them. */
    juce::StringArray factoryPresetNames()
    {
        GloamAudioProcessor processor;
        juce::StringArray names;

        for (const auto& preset : processor.presets)
            names.add (preset.name);

        return names;
    }

    TEST (Lv2Bundle, LilvListsTheFactoryPresetsByName)
    {
        const auto info = runTool ({ "lv2info", pluginUri }, lv2Environment());
        ASSERT_EQ (info.exitCode, 0) << info.output;

        // "\tPresets: " and then one indented line per preset, up to a blank line.
        juce::StringArray listed;
        const auto lines = juce::StringArray::fromLines (info.output.fromFirstOccurrenceOf ("\n\tPresets:", false, false));

        for (int i = 1; i < lines.size() && lines[i].trim().isNotEmpty(); ++i)
            listed.add (lines[i].trim());

        // The eight, and the framework's own "Default Program" (which loads nothing).
        auto expected = factoryPresetNames();
        ASSERT_EQ (expected.size(), 8);
        expected.add ("Default Program");
        expected.sort (false);
        listed.sort (false);
        EXPECT_EQ (listed.joinIntoString ("\n"), expected.joinIntoString ("\n")) << info.output;
    }

    TEST (Lv2Bundle, WritingThePresetsAgainChangesNothing)
    {
        // The build runs the tool after each link; run again on its own output (as after a
        // build that did not relink), it must leave both files as they are, byte for byte.
        const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getNonexistentChildFile ("gloam-lv2-presets", "");
        ASSERT_TRUE (scratch.createDirectory());
        const juce::ScopeGuard removeScratch { [&] { scratch.deleteRecursively(); } };

        for (const auto* name : { "manifest.ttl", "presets.ttl" })
            ASSERT_TRUE (bundle().getChildFile (name).copyFileTo (scratch.getChildFile (name)));

        const auto again = runTool ({ GLOAM_LV2_PRESETS_TOOL, scratch.getFullPathName(), pluginUri });
        EXPECT_EQ (again.exitCode, 0) << again.output;

        for (const auto* name : { "manifest.ttl", "presets.ttl" })
            EXPECT_TRUE (scratch.getChildFile (name).hasIdenticalContentTo (bundle().getChildFile (name))) << name;

        // A directory without the framework's manifest is no bundle: refused, nothing written.
        const auto empty = scratch.getChildFile ("empty");
        ASSERT_TRUE (empty.createDirectory());
        const auto refused = runTool ({ GLOAM_LV2_PRESETS_TOOL, empty.getFullPathName(), pluginUri });
        EXPECT_NE (refused.exitCode, 0);
        EXPECT_TRUE (refused.output.contains ("manifest.ttl")) << refused.output;
        EXPECT_EQ (empty.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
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
        static juce::AudioBuffer<float> playNote (juce::AudioProcessor& instance)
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

    //==============================================================================
    /** A factory preset, chosen by its program number (counted from 1), applied by the host. */
    class HostedLv2Preset : public HostedLv2, public ::testing::WithParamInterface<int>
    {
    protected:
        /** The client's property that holds the plug-in's own state, in base64, in the
            state that lilv saves from the instance (Turtle). */
        static juce::String stateStringProperty() { return "<" + pluginUri + ":StateString>"; }

        /** The plug-in's own saved state (what getStateInformation wrote) inside the state
            that the framework's LV2 hosting saves. */
        static juce::MemoryBlock pluginStateOf (juce::AudioProcessor& instance)
        {
            juce::MemoryBlock hostState, pluginState;
            instance.getStateInformation (hostState);
            const auto literal = hostState.toString().fromFirstOccurrenceOf (stateStringProperty(), false, false)
                                     .fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
            pluginState.fromBase64Encoding (literal);
            return pluginState;
        }

        /** Gives the hosted plug-in pluginState, as a host restores a project: through the
            host's own state with the plug-in's part replaced. */
        static void restorePluginState (juce::AudioProcessor& instance, const juce::MemoryBlock& pluginState)
        {
            juce::MemoryBlock hostState;
            instance.getStateInformation (hostState);
            const auto text = hostState.toString();
            const auto start = text.indexOf (stateStringProperty());
            ASSERT_GE (start, 0) << text;
            const auto open = text.indexOfChar (start, '"');
            const auto close = text.indexOfChar (open + 1, '"');
            ASSERT_GT (close, open);

            const auto replaced = text.substring (0, open + 1) + pluginState.toBase64Encoding() + text.substring (close);
            instance.setStateInformation (replaced.toRawUTF8(), (int) replaced.getNumBytesAsUTF8());
        }

        /** Each parameter's value as the state writes it, and the oscillator choice. */
        static std::map<juce::String, juce::String> valuesIn (const juce::MemoryBlock& pluginState)
        {
            std::map<juce::String, juce::String> values;
            const auto xml = juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize());

            if (xml == nullptr)
                return values;

            for (const auto* child : xml->getChildWithTagNameIterator ("PARAM"))
                values[child->getStringAttribute ("id")] = child->getStringAttribute ("value");

            values["(oscillators)"] = xml->getStringAttribute (OscillatorChoice::stateAttribute, "plain");
            return values;
        }

        static void runSilentBlock (juce::AudioProcessor& processor)
        {
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            processor.processBlock (block, midi);
        }

        static int programNamed (juce::AudioProcessor& instance, const juce::String& name)
        {
            for (int i = 0; i < instance.getNumPrograms(); ++i)
                if (instance.getProgramName (i) == name)
                    return i;

            return -1;
        }
    };

    TEST_P (HostedLv2Preset, AppliedByTheHostSetsTheSameValuesAndSoundAsTheEditorsChoice)
    {
        const auto number = GetParam();

        // The editor's choice, in-process: the preset box calls setCurrentProgram. Both
        // play smooth oscillators before the preset, which a factory preset leaves alone.
        GloamAudioProcessor reference;
        reference.prepareToPlay (sampleRate, blockSize);
        reference.chooseOscillators (OscillatorKind::smooth);
        juce::MemoryBlock before;
        reference.getStateInformation (before);

        auto hosted = load();
        ASSERT_NE (hosted, nullptr);
        restorePluginState (*hosted, before);

        // The host lists the preset under its name among its programs: the eight and the
        // framework's "Default Program".
        const auto name = reference.presets[(size_t) number - 1].name;
        const auto program = programNamed (*hosted, name);
        ASSERT_GE (program, 0) << name;
        EXPECT_EQ (hosted->getNumPrograms(), 9);

        // The framework's hosting applies a program as Ardour and Carla apply an LV2 preset
        // (lilv_state_new_from_world, lilv_state_restore) and passes what the plug-in
        // changed back during the next block.
        runSilentBlock (*hosted);
        runSilentBlock (reference);
        hosted->setCurrentProgram (program);
        reference.setCurrentProgram (number);
        runSilentBlock (*hosted);
        runSilentBlock (reference);

        juce::MemoryBlock expected;
        reference.getStateInformation (expected);
        const auto values = valuesIn (pluginStateOf (*hosted));
        ASSERT_EQ (valuesIn (expected).size(), 25u);
        EXPECT_NE (valuesIn (expected), valuesIn (before)) << "the preset must change something";
        EXPECT_EQ (values, valuesIn (expected));
        EXPECT_EQ (values.at ("(oscillators)"), "smooth");

        // The preset box shows it, and the state names it, as if chosen there.
        const auto state = pluginStateOf (*hosted);
        const auto named = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (named, nullptr);
        EXPECT_EQ (named->getStringAttribute ("preset"), name);
        EXPECT_EQ (named->getStringAttribute ("presetFrom"), "factory");

        // The same sound, once the random unison detune is out of it (no spread).
        parameterNamed (*hosted, "Unison Spread")->setValueNotifyingHost (0.0f);
        reference.parameters.getParameter ("Spread")->setValueNotifyingHost (0.0f);
        const auto hostedSound = playNote (*hosted);
        const auto referenceSound = playNote (reference);

        ASSERT_GT (rmsOf (referenceSound), 1.0e-3) << "the note must be heard";
        EXPECT_EQ (nonFiniteCount (hostedSound), 0);
        float largestDifference = 0.0f;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < referenceSound.getNumSamples(); ++i)
                largestDifference = std::max (largestDifference, std::abs (hostedSound.getSample (channel, i)
                                                                           - referenceSound.getSample (channel, i)));

        // The module and the tests compile the same code (here they play the very same
        // samples); a wrong preset differs by more than 0.05.
        EXPECT_LT (largestDifference, 1.0e-5f);

        // The framework's own "Default Program" entry loads nothing: the values stay.
        const auto loaded = pluginStateOf (*hosted);
        hosted->setCurrentProgram (programNamed (*hosted, "Default Program"));
        runSilentBlock (*hosted);
        EXPECT_EQ (valuesIn (pluginStateOf (*hosted)), valuesIn (loaded));
    }

    INSTANTIATE_TEST_SUITE_P (FactoryPresets, HostedLv2Preset, ::testing::Range (1, 9),
                              [] (const auto& testCase) { return "Preset" + std::to_string (testCase.param); });
}
