// Hostile saved states: seeded corruptions of a valid state handed to the restore, as a
// DAW does with a damaged project. Nothing may crash or hang, every parameter must stay
// finite and in range, and the state saved afterwards must still round-trip exactly.

#include "HostileState.h"
#include "ReliabilityHelpers.h"

#if defined(GLOAM_VST3_BUNDLE)
 #include "HostedPlugin.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>

namespace
{
    constexpr int blobsInProcess = 12000;
    constexpr int blobsThroughHost = 1400;

    // A restore that takes longer than this is treated as hung. It is a hang guard, not a
    // speed requirement: a restore normally takes well under a millisecond.
    constexpr double hangSeconds = 1.0;

    juce::MemoryBlock validState (juce::int64 seed)
    {
        GloamAudioProcessor source;
        juce::Random random (seed);
        Reliability::applyNormalised (source, Reliability::normalisedValues (Reliability::Setting::random, 24, random));
        juce::MemoryBlock state;
        source.getStateInformation (state);
        return state;
    }

    juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    }

    double secondsToRestore (juce::AudioProcessor& processor, const juce::MemoryBlock& blob)
    {
        const auto start = std::chrono::steady_clock::now();
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
}

TEST (HostileState, SeededCorruptionsLeaveLegalParametersAndAnExactRoundTrip)
{
    const auto valid = validState (31337);
    const auto processor = Reliability::preparedProcessor (44100.0, 256);
    double slowest = 0.0;
    int accepted = 0;

    for (int n = 0; n < blobsInProcess; ++n)
    {
        SCOPED_TRACE ("blob " + std::to_string (n));
        const auto blob = HostileState::blob (n, valid);
        const auto before = stateOf (*processor);

        const auto seconds = secondsToRestore (*processor, blob);
        slowest = juce::jmax (slowest, seconds);
        ASSERT_LT (seconds, hangSeconds);

        juce::String bad;
        ASSERT_TRUE (Reliability::allParametersFiniteAndInRange (*processor, bad)) << bad;

        const auto saved = stateOf (*processor);
        accepted += saved != before ? 1 : 0;
        processor->setStateInformation (saved.getData(), (int) saved.getSize());
        ASSERT_EQ (stateOf (*processor), saved);

        // Now and then the voices and effects must also make sense of what was accepted.
        if (n % 400 == 0)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            const auto output = Reliability::renderInProcess (*processor, midi, 1024, 256);
            ASSERT_TRUE (TestHelpers::allFiniteAndNormal (output));
        }
    }

    // The corpus must actually reach the parameters, not just bounce off the header.
    EXPECT_GT (accepted, blobsInProcess / 10);
    RecordProperty ("blobs", blobsInProcess);
    RecordProperty ("changedState", accepted);
    RecordProperty ("slowestRestoreMicroseconds", (int) (slowest * 1.0e6));
}

// Values that are not finite numbers are dropped, whatever their spelling; values
// outside a range are clamped; a parameter left out keeps its value.
TEST (HostileState, NonFiniteValuesKeepTheCurrentValueAndHugeOnesClamp)
{
    GloamAudioProcessor processor;
    auto* cutoff = processor.parameters.getRawParameterValue ("Cutoff");
    processor.parameters.getParameter ("Cutoff")->setValueNotifyingHost (
        processor.parameters.getParameterRange ("Cutoff").convertTo0to1 (777.0f));

    const struct
    {
        const char* text;
        float expected;
    } cases[] {
        { "nan", 777.0f }, { "-inf", 777.0f }, { "", 777.0f }, { "abc", 777.0f }, { "1,5", 777.0f },
        { "1e40", 20000.0f }, { "-1e40", 50.0f }, { "-0", 50.0f }, { "1e-320", 50.0f }, { "1234", 1234.0f },
    };

    for (const auto& c : cases)
    {
        processor.parameters.getParameter ("Cutoff")->setValueNotifyingHost (
            processor.parameters.getParameterRange ("Cutoff").convertTo0to1 (777.0f));
        const auto blob = HostileState::wrap ("<state><PARAM id=\"Cutoff\" value=\"" + juce::String (c.text) + "\"/></state>");
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (cutoff->load(), c.expected) << "value \"" << c.text << "\"";
    }
}

// Shapes the framework's XML reader cannot take: deep nesting made the restore quadratic
// (8000 levels took over a second, 16000 nearly five) and deeper still exhausts the
// stack; a processing instruction followed by text inside an element made it loop for
// ever (found by the fuzzer). Both are refused (the crafted-state table has more); a
// wide but flat state inside the limits is still read.
TEST (HostileState, ShapesThatDefeatTheXmlReaderAreRefused)
{
    GloamAudioProcessor processor;
    const auto before = stateOf (processor);

    for (const auto* text : { "<state><PARAM id=\"Space\" value=\"0.5\"/><?pi?>text</state>",
                              "<?xml version=\"1.0\"?> <state><?xml version=\"1.0\"?>8\"/></state>",
                              "<state><?a?> </state>" })
    {
        const auto blob = HostileState::wrap (text);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (stateOf (processor), before) << text;
    }

    for (const auto depth : { 17, 2000, 200000 })
    {
        const auto blob = HostileState::wrap ("<state>" + juce::String::repeatedString ("<state><PARAM id=\"Cutoff\" value=\"60\"/>", depth)
                                              + juce::String::repeatedString ("</state>", depth + 1));
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (stateOf (processor), before) << depth << " levels";
    }

    // 9,002 elements in 174 kB.
    const auto wide = HostileState::wrap ("<state>" + juce::String::repeatedString ("<PARAM id=\"Space\" value=\"0.25\"/><PARAM id=\"Other\"><x/></PARAM>", 3000)
                                          + "<PARAM id=\"Cutoff\" value=\"60\"/></state>");
    processor.setStateInformation (wide.getData(), (int) wide.getSize());
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("Cutoff")->load(), 60.0f);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("Space")->load(), 0.25f);
}

// The framework writes states as UTF-8 and its reader relies on it: a lead byte at the
// end of the text made it read past the end of its buffer (found by the fuzzer under
// AddressSanitizer), and a byte that is not UTF-8 after a number let the value in now
// but not on the next restore. Text that is not UTF-8 is refused whole.
TEST (HostileState, TextThatIsNotUtf8IsRefusedWhole)
{
    const std::string texts[] {
        "<state><PARAM id=\"Cutoff\" value=\"1234\x87\"/><PARAM id=\"Space\" value=\"0.5\"/></state>",
        "<state><PARAM id=\"Space\" value=\"0.5\"/></state>\xf0",
        "<state><PARAM id=\"Space\" value=\"0.5\"/>\xe2\x82",
        "<state><PARAM id=\"Space\" value=\"0.5\"/><!-- \xc0\xaf --></state>",
        "<state><PARAM id=\"Space\" value=\"0.5\"/><x a=\"\xed\xa0\x80\"/></state>",
    };

    for (const auto& text : texts)
    {
        GloamAudioProcessor processor;
        const auto before = stateOf (processor);

        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        const auto blob = out.getMemoryBlock();
        processor.setStateInformation (blob.getData(), (int) blob.getSize());

        EXPECT_EQ (stateOf (processor), before) << juce::String (juce::CharPointer_UTF8 (text.c_str())).quoted();
    }

    // The same text as proper UTF-8 (an accented letter in a foreign element) is read.
    GloamAudioProcessor processor;
    const auto blob = HostileState::wrap (juce::String::fromUTF8 ("<state><PARAM id=\"Space\" value=\"0.5\"/><x a=\"\xc3\xa9\"/></state>"));
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("Space")->load(), 0.5f);
    const auto saved = stateOf (processor);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (stateOf (processor), saved);
}

// An element can say more than the store reads: repeated IDs, nested or foreign
// elements. The first of each counts and the rest is not kept, so that the state saved
// next restores the same (the element and the value tree once read repeated attributes
// differently, found by the fuzzer). A repeated attribute is not XML: refused whole.
TEST (HostileState, RepeatedIDsAndForeignElementsStillRoundTripAndRepeatedAttributesAreRefused)
{
    GloamAudioProcessor processor;
    const auto before = stateOf (processor);

    for (const auto* repeated : { "<PARAM id=\"DelayMix\" id=\"Master\" value=\"0.0\"/>",
                                  "<PARAM id=\"Space\" value=\"0.25\" value=\"0.9\"/>" })
    {
        const auto blob = HostileState::wrap ("<state><PARAM id=\"Cutoff\" value=\"300\"/>" + juce::String (repeated) + "</state>");
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (stateOf (processor), before) << repeated;
    }

    const auto blob = HostileState::wrap ("<state><PARAM id=\"DelayMix\" value=\"0.0\"/>"
                                          "<PARAM id=\"Space\" value=\"0.25\"/>"
                                          "<PARAM id=\"Space\" value=\"0.75\"/>"
                                          "<PARAM id=\"Cutoff\" value=\"300\"><PARAM id=\"Cutoff\" value=\"400\"/>text</PARAM>"
                                          "<other id=\"Unison\" value=\"5\"/>text</state>");
    processor.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("DelayMix")->load(), 0.0f);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("Space")->load(), 0.25f);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("Cutoff")->load(), 300.0f);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("Unison")->load(), 32.0f);

    const auto saved = stateOf (processor);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (stateOf (processor), saved);
    EXPECT_FALSE (HostileState::textOf (saved).contains ("other"));
}

// Hosts may run with a numeric locale that has a decimal comma; a saved state is
// written with points and must restore the same there.
TEST (HostileState, RestoreReadsNumbersWhateverTheHostsNumericLocale)
{
    const auto localeDir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("gloam-locales");
    const auto german = localeDir.getChildFile ("de_DE.UTF-8");

    if (! german.isDirectory())
    {
        localeDir.createDirectory();
        juce::ChildProcess localedef;
        ASSERT_TRUE (localedef.start (juce::StringArray { "localedef", "-i", "de_DE", "-f", "UTF-8", german.getFullPathName() }));
        localedef.waitForProcessToFinish (120000);
    }

    setenv ("LOCPATH", localeDir.getFullPathName().toRawUTF8(), 1);
    const std::string previous = std::setlocale (LC_NUMERIC, nullptr);

    if (std::setlocale (LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "cannot build a decimal-comma locale here (localedef, glibc locale sources)";

    EXPECT_EQ (std::strtod ("0.5", nullptr), 0.0) << "the locale reads a decimal comma";

    const auto valid = validState (8080);
    GloamAudioProcessor processor;
    processor.setStateInformation (valid.getData(), (int) valid.getSize());
    const auto restored = stateOf (processor);
    std::setlocale (LC_NUMERIC, previous.c_str());

    EXPECT_EQ (restored, valid);
}

#if defined(GLOAM_VST3_BUNDLE)
// The same corruptions through the plug-in's VST3 component, as a DAW restores them.
TEST (HostileState, SeededCorruptionsThroughTheHostedComponent)
{
    const auto valid = validState (4711);
    const auto instance = HostedPlugin::load (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    GloamAudioProcessor reference;
    const auto ranged = Reliability::pluginParameters (reference);

    for (int n = 0; n < blobsThroughHost; ++n)
    {
        SCOPED_TRACE ("blob " + std::to_string (n));
        HostedPlugin::setComponentState (*instance, HostileState::blob (n, valid));

        if (n % 50 == 0)
        {
            juce::Random random (n);
            const auto output = HostedPlugin::render (*instance, Reliability::randomPerformance (random, 512, 4), 512, 256);
            ASSERT_TRUE (TestHelpers::allFiniteAndNormal (output));

            for (size_t i = 0; i < ranged.size(); ++i)
            {
                const auto value = instance->getParameters()[(int) i]->getValue();
                ASSERT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << ranged[i]->paramID;
            }
        }
    }

    const auto saved = HostedPlugin::componentState (*instance);
    HostedPlugin::setComponentState (*instance, saved);
    EXPECT_EQ (HostedPlugin::componentState (*instance), saved);
    RecordProperty ("blobs", blobsThroughHost);
}
#endif
